// The test script runs every benchmark once at its smallest sizes ("--quick", or
// TESSERIN_BENCH_QUICK=1 in the environment), so that a benchmark that stops working fails the tests.
#pragma once

#include <cstdlib>
#include <string_view>

namespace bench {

inline bool quick_mode(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--quick")
            return true;
    }
    const char *variable = std::getenv("TESSERIN_BENCH_QUICK");
    return variable != nullptr && std::string_view(variable) == "1";
}

} // namespace bench
