#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/expected.h"
#include "models/message.h"

struct sqlite3;

namespace tesserin {

// An open SQLite connection to one account's message cache. Closing happens in the destructor.
class CacheConnection {
public:
    explicit CacheConnection(sqlite3 *db);
    ~CacheConnection();
    CacheConnection(const CacheConnection &) = delete;
    CacheConnection &operator=(const CacheConnection &) = delete;

    sqlite3 *handle() const { return db_; }

private:
    sqlite3 *db_;
};

std::filesystem::path cache_db_path(const std::filesystem::path &data_dir, const std::string &account);
Expected<std::unique_ptr<CacheConnection>> open_cache(const std::filesystem::path &data_dir,
                                                      const std::string &account);
Status upsert_messages(CacheConnection &cache, const std::vector<Message> &messages);
Expected<std::int64_t> delete_message(CacheConnection &cache, std::int64_t id);
std::optional<Audio> parse_audio_json(const std::string &text);

} // namespace tesserin
