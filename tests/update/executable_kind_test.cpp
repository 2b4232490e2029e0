/*
 * Table-driven tests of check_executable_kind, which takes a program's bytes and the machine kind
 * it must run on and returns a Status whose error text says why it is refused. Each case builds
 * its bytes through a function, so fixture helpers can craft ELF, Mach-O and universal files and
 * then corrupt single bytes. A last test checks the running test binary's own headers against
 * running_executable_kind().
 */
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/case_names.h"
#include "update/executable_kind.h"
#include "update_fixture.h"

namespace tesserin {
namespace {

using testing::kElfAArch64;
using testing::kElfX86_64;
using testing::kMachArm64;
using testing::kMachX86_64;

// This is the shared expected text for bytes that are not a runnable program of the machine's
// format. It differs from the text for a program built for another processor.
constexpr const char *kNotAProgram = "更新包中的程序文件不是本系统可运行的程序";

struct KindCase {
    const char *name;
    // Called inside the test, not when the table is built, so each case gets fresh bytes.
    std::function<std::string()> program;
    ExecutableKind machine;
    const char *error; // empty when the program runs on `machine`
};

class ExecutableKindCheck : public ::testing::TestWithParam<KindCase> {};

TEST_P(ExecutableKindCheck, AcceptsOnlyProgramsOfThisMachine)
{
    const Status status = check_executable_kind(GetParam().program(), GetParam().machine);
    // An empty expected text marks a case that must pass; otherwise the whole error text must
    // match exactly.
    if (std::string(GetParam().error).empty())
        EXPECT_TRUE(status.ok()) << status.error();
    else
        EXPECT_EQ(status.error(), GetParam().error);
}

// Takes the bytes by value so the caller's copy is untouched; index must lie inside the string
// because operator[] is not range-checked.
std::string with_byte(std::string bytes, std::size_t index, char value)
{
    bytes[index] = value;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutableKindCheck,
    ::testing::Values(
        KindCase{"elf x86_64 here", [] { return testing::program_file(kElfX86_64, "new"); }, kElfX86_64, ""},
        KindCase{"elf aarch64 here", [] { return testing::program_file(kElfAArch64, "new"); }, kElfAArch64, ""},
        KindCase{"elf aarch64 on x86_64", [] { return testing::program_file(kElfAArch64, "new"); }, kElfX86_64,
                 "更新包中的程序是为其他处理器构建的（aarch64），本机为 x86_64"},
        KindCase{"elf x86_64 on aarch64", [] { return testing::program_file(kElfX86_64, "new"); }, kElfAArch64,
                 "更新包中的程序是为其他处理器构建的（x86_64），本机为 aarch64"},
        KindCase{"elf 32 bit", [] { return with_byte(testing::program_file(kElfX86_64, "new"), 4, 1); }, kElfX86_64,
                 "更新包中的程序是为其他处理器构建的（x86_64，32 位），本机为 x86_64"},
        KindCase{"elf big endian",
                 [] {
                     // Built from an explicit kind with big byte order, so the expected text
                     // reports a byte-order difference rather than another processor.
                     return testing::program_file({ExecutableKind::Format::Elf, 183, std::endian::big}, "new");
                 },
                 kElfAArch64, "更新包中的程序是为其他处理器构建的（aarch64，字节序不同），本机为 aarch64"},
        KindCase{"elf object file", [] { return with_byte(testing::program_file(kElfX86_64, "new"), 16, 1); },
                 kElfX86_64, kNotAProgram},
        KindCase{"text", [] { return std::string("#!/bin/sh\necho new program\n"); }, kElfX86_64, kNotAProgram},
        KindCase{"cut short", [] { return testing::program_file(kElfX86_64, "").substr(0, 40); }, kElfX86_64,
                 kNotAProgram},
        KindCase{"mach-o on linux", [] { return testing::program_file(kMachX86_64, "new"); }, kElfX86_64, kNotAProgram},
        KindCase{"elf on macos", [] { return testing::program_file(kElfX86_64, "new"); }, kMachX86_64, kNotAProgram},
        KindCase{"mach-o x86_64 here", [] { return testing::program_file(kMachX86_64, "new"); }, kMachX86_64, ""},
        KindCase{"mach-o arm64 on x86_64", [] { return testing::program_file(kMachArm64, "new"); }, kMachX86_64,
                 "更新包中的程序是为其他处理器构建的（arm64），本机为 x86_64"},
        KindCase{"universal on x86_64",
                 [] {
                     // A universal file holding both parts passes on either machine it contains.
                     return testing::universal_program({kMachArm64, kMachX86_64}, "new");
                 },
                 kMachX86_64, ""},
        KindCase{"universal on arm64",
                 [] {
                     return testing::universal_program({kMachArm64, kMachX86_64}, "new");
                 },
                 kMachArm64, ""},
        KindCase{"universal without this machine", [] { return testing::universal_program({kMachArm64}, "new"); },
                 kMachX86_64, "更新包中的程序是为其他处理器构建的（arm64），本机为 x86_64"},
        // The table names this machine, but the part it points at is another.
        KindCase{"universal table that lies",
                 [] {
                     // The expected text is the not-a-program one, not the other-processor one,
                     // because the table entry and the part it points at disagree.
                     std::string program = testing::universal_program({kMachArm64}, "new");
                     program[8 + 3] = 0x07; // the entry's cputype now reads x86_64
                     return program;
                 },
                 kMachX86_64, kNotAProgram},
        KindCase{"universal part outside the file",
                 [] {
                     // The check must refuse this file instead of reading outside its bytes.
                     std::string program = testing::universal_program({kMachX86_64}, "new");
                     program[8 + 8] = 0x7f; // offset far past the end
                     return program;
                 },
                 kMachX86_64, kNotAProgram},
        KindCase{"unknown processor here", [] { return testing::program_file(kElfX86_64, "new"); },
                 ExecutableKind{ExecutableKind::Format::Elf, 0}, "无法确认本机的处理器类型，不能安装更新"}),
    [](const auto &info) { return testing::case_slug(info.param.name); });

TEST(ExecutableKind, ThisProgramIsOfTheRunningKind)
{
    // The headers are at the start; the rest of the test program need not be read.
    std::string self(4096, '\0');
    // /proc/self/exe exists on Linux, so this test needs a Linux host; a short or failed read
    // leaves the remaining bytes zero.
    std::ifstream("/proc/self/exe", std::ios::binary).read(self.data(), std::streamsize(self.size()));
    // Ties the two functions together: the kind detected for this machine must accept the binary
    // that is running.
    const Status status = check_executable_kind(self, running_executable_kind());
    EXPECT_TRUE(status.ok()) << status.error();
}

} // namespace
} // namespace tesserin
