#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <QTcpServer>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "api/http_client.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "support/helpers.h"

namespace tesserin::testing {

inline constexpr const char *kDemoToken = "demo-token"; // seeded in the stand-in for user "demo"
inline constexpr const char *kAliceToken = "alice-token";

// An address on loopback where nothing listens: the port was free a moment ago.
inline std::string closed_port_url()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

// The body of a logged request, as the bytes arrived (UTF-8 text).
inline std::string request_body_text(const Json &entry)
{
    return entry.value("body", std::string());
}

// The body of a logged request parsed as JSON (null when it is not JSON).
inline Json request_body(const Json &entry)
{
    return parse_strict(request_body_text(entry)).value_or(Json());
}

// How many messages a cache database holds (-1 when it cannot be read).
inline std::int64_t message_count(sqlite3 *db)
{
    sqlite3_stmt *statement = nullptr;
    std::int64_t count = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM messages", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

// How many messages the cache file at `path` holds (-1 when it cannot be read).
inline std::int64_t rows_in(const std::filesystem::path &path)
{
    sqlite3 *db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        count = message_count(db);
    sqlite3_close(db);
    return count;
}

// How many messages an open cache holds.
inline std::int64_t cached_count(CacheConnection &cache)
{
    return message_count(cache.handle());
}

// Makes every later write of the settings file fail, whoever runs the test (root included):
// a folder stands where the file would be renamed to.
inline void block_settings_writes(const std::filesystem::path &settings_path)
{
    std::filesystem::remove(settings_path);
    std::filesystem::create_directories(settings_path);
}

// One stand-in for the whole suite (reset before every test) and a fresh AppState per test,
// pointed at it, with its settings file and data folder in a temporary folder.
class ApiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { service_ = new DevService(); }
    static void TearDownTestSuite()
    {
        delete service_;
        service_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(service().running());
        service().control("reset");
        app.settings_path = dir / "settings.json";
        app.data_dir = dir / "data";
        std::filesystem::create_directories(app.data_dir);
        app.http = std::make_unique<HttpClient>();
        app.settings.server_url = service().url_string();
        ASSERT_TRUE(save_settings(app.settings_path, app.settings).ok());
    }

    DevService &service() { return *service_; }
    std::string url() { return service().url_string(); }

    // Signs in by storing a token the stand-in knows, with the account's cache open.
    void store_session(const std::string &token = kDemoToken, const std::string &username = "demo")
    {
        app.settings.token = token;
        app.settings.username = username;
        auto cache = open_cache(app.data_dir, app.settings.server_url, username);
        ASSERT_TRUE(cache.ok()) << cache.error();
        app.cache = std::move(cache.value());
        ASSERT_TRUE(save_settings(app.settings_path, app.settings).ok());
    }

    Answer run(const std::function<void(AppState &, Reply)> &command)
    {
        return run_command([&](Reply reply) { command(app, std::move(reply)); });
    }

    // The stand-in's log of /api requests (control requests are not logged).
    Json api_requests()
    {
        Json log = service().requests();
        Json api = Json::array();
        for (const Json &entry : log)
            if (entry.value("path", std::string()).starts_with("/api/"))
                api.push_back(entry);
        return api;
    }

    // How many requests of `path` the service has seen.
    std::size_t requests_of(const std::string &path)
    {
        std::size_t count = 0;
        for (const Json &entry : api_requests())
            count += entry.value("path", std::string()) == path ? 1 : 0;
        return count;
    }

    // The one /api request the command sent; fails the test when there were others.
    Json only_request()
    {
        Json log = api_requests();
        EXPECT_EQ(log.size(), 1u) << log.dump();
        return log.empty() ? Json::object() : log.back();
    }

    Settings saved_settings() { return load_settings(app.settings_path); }

    // Serves `body` once as a 200 reply at `path`, runs the command and checks its answer
    // (nullptr: the decode error).
    void expect_answer_for_body(const char *path, const std::function<void(AppState &, Reply)> &command,
                                const char *body, const char *expected)
    {
        service().control("fault", {{"path", path}, {"status", 200}, {"body", body}, {"times", 1}});
        const Answer answer = run(command);
        if (expected) {
            EXPECT_TRUE(answer.ok) << answer.text;
            EXPECT_EQ(answer.text, expected);
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, "error decoding response body");
        }
    }

    TempDir dir;
    AppState app;

  private:
    static inline DevService *service_ = nullptr;
};

// A reply body the service may send and what the command answers for it.
struct RecordCase {
    const char *name;
    const char *path;
    std::function<void(AppState &, Reply)> run;
    const char *body;
    const char *answer; // nullptr: the decode error
};

inline void PrintTo(const RecordCase &c, std::ostream *out)
{
    *out << c.name;
}

} // namespace tesserin::testing
