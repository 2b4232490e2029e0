#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "models/message.h"

namespace tesserin::testing {

// The service whose messages the cache tests store; which one does not matter to them.
inline constexpr const char *kCacheService = "https://feed.example";

// Raw SQL on a connection, for preparing rows the store itself would never write.
inline void exec_sql(sqlite3 *db, const std::string &sql)
{
    char *message = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    ASSERT_EQ(code, SQLITE_OK) << (message ? message : "") << " in: " << sql;
    sqlite3_free(message);
}

// A database file made by someone else: `sql` run on a new file at `path` (folders made as needed).
inline void make_database(const std::filesystem::path &path, const std::string &sql)
{
    std::filesystem::create_directories(path.parent_path());
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec_sql(db, sql);
    sqlite3_close(db);
}

inline std::int64_t query_int(sqlite3 *db, const std::string &sql)
{
    sqlite3_stmt *statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::int64_t value = -1;
    if (statement && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

inline std::string query_text(sqlite3 *db, const std::string &sql)
{
    sqlite3_stmt *statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string value = "<none>";
    if (statement && sqlite3_step(statement) == SQLITE_ROW) {
        const auto *text = sqlite3_column_text(statement, 0);
        value = text ? reinterpret_cast<const char *>(text) : "<null>";
    }
    sqlite3_finalize(statement);
    return value;
}

// A message as the cache gives it back: type "message", not recalled.
inline Message cached_message(std::int64_t id, std::optional<std::int64_t> channel = std::nullopt,
                              std::string created_at = "2026-01-01T00:00:00Z")
{
    Message message;
    message.id = id;
    message.title = "标题 " + std::to_string(id);
    message.body = "body of " + std::to_string(id);
    message.channel_id = channel;
    message.type = "message";
    message.created_at = std::move(created_at);
    return message;
}

} // namespace tesserin::testing
