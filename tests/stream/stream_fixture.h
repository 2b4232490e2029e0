#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "api/http_client.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/host.h"
#include "stream/stream_commands.h"
#include "stream/stream_task.h"
#include "support/helpers.h"
#include "support/recording_host.h"

namespace tesserin::testing {

inline constexpr const char *kOnline = R"({"state":"online"})";
inline constexpr const char *kConnecting = R"({"state":"connecting"})";

// The ids of the cached messages, ascending.
inline std::vector<std::int64_t> cached_ids(CacheConnection &cache)
{
    std::vector<std::int64_t> ids;
    sqlite3_exec(
        cache.handle(), "SELECT id FROM messages ORDER BY id",
        [](void *out, int, char **values, char **) {
            static_cast<std::vector<std::int64_t> *>(out)->push_back(std::stoll(values[0]));
            return 0;
        },
        &ids, nullptr);
    return ids;
}

// An AppState signed in as the stand-in's demo account, with its own cache and a recording shell.
class SignedInApp {
  public:
    explicit SignedInApp(const std::string &server_url)
    {
        app.data_dir = dir.path();
        app.settings_path = dir / "settings.json";
        app.settings.server_url = server_url;
        app.settings.token = "demo-token";
        app.settings.username = "demo";
        app.http = std::make_unique<HttpClient>();
        app.host = &host;
        auto cache = open_cache(app.data_dir, server_url, "demo");
        EXPECT_TRUE(cache.ok()) << cache.error();
        if (cache.ok())
            app.cache = std::move(cache.value());
    }

    ~SignedInApp() { app.stream_task.reset(); }

    Answer start_stream_now()
    {
        return run_command([&](Reply reply) { start_stream(app, std::move(reply)); });
    }

    bool wait_online(std::size_t times = 1)
    {
        return wait_until([&] { return host.count("lorvex:stream", kOnline) >= times; });
    }

    TempDir dir;
    RecordingHost host;
    AppState app;
};

} // namespace tesserin::testing
