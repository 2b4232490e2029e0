#pragma once

#include <array>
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

class Statement;

// The statements the live feed runs for every event, prepared once per connection.
enum class KeptStatement {
    kBegin,
    kCommit,
    kRollback,
    kSavepoint,
    kRelease,
    kRollbackToSavepoint,
    kUpsert,
    kDelete,
    kReadOne,
    kMaxId,
    kCount
};

// An open SQLite connection to one account's message cache. Closing happens in the destructor,
// after the kept statements are finalised.
class CacheConnection {
  public:
    CacheConnection(sqlite3 *db, std::filesystem::path path);
    ~CacheConnection();
    CacheConnection(const CacheConnection &) = delete;
    CacheConnection &operator=(const CacheConnection &) = delete;

    sqlite3 *handle() const { return db_; }
    // The file this connection is open on.
    const std::filesystem::path &path() const { return path_; }

    // The connection's copy of the statement, prepared on first use. The caller resets it when
    // done (Statement::ResetGuard), so that the next use starts clean.
    Expected<Statement *> kept(KeptStatement which);

  private:
    sqlite3 *db_;
    std::filesystem::path path_;
    std::array<std::unique_ptr<Statement>, static_cast<std::size_t>(KeptStatement::kCount)> kept_;
};

// Opens (creating when needed) the cache file of the account `account` on the service at
// `server_url` and brings its table up to date. A file that is not a database, is broken or
// holds other tables under our names is set aside (logged) and a fresh one is made in its place.
//
// A file belongs to one service, recorded inside it: the account's first service keeps
// cache_db_path, an account of the same name on another service gets service_cache_path, so
// that no message, position or event of one service reaches another's cache. A file without
// the record (made before it existed) goes to the first service that opens it.
Expected<std::unique_ptr<CacheConnection>> open_cache(const std::filesystem::path &data_dir,
                                                      const std::string &server_url, const std::string &account);

// After a failed cache operation: whether the failure was the file's damage (SQLite's corruption
// codes, confirmed by its own check). A sound file is cleared of the suspicion.
bool confirm_damaged(CacheConnection &cache);

// Sets the damaged cache file at `path` aside (logged) and opens a fresh one in its place for the
// service at `server_url`. The connection to the damaged file must be closed first.
Expected<std::unique_ptr<CacheConnection>> replace_damaged_cache(const std::filesystem::path &path,
                                                                 const std::string &server_url);

// Inserts or replaces every message in one transaction: all of them are written, or none.
// Inside a CacheTransaction the list is one savepoint of it, with the same promise.
Status upsert_messages(CacheConnection &cache, const std::vector<Message> &messages);

// Many writes made durable by one commit instead of one each. Rolled back unless committed; a
// transaction that could not begin leaves every write inside it to commit on its own.
class CacheTransaction {
  public:
    explicit CacheTransaction(CacheConnection &cache);
    ~CacheTransaction();
    CacheTransaction(const CacheTransaction &) = delete;
    CacheTransaction &operator=(const CacheTransaction &) = delete;

    Status commit();

  private:
    CacheConnection &cache_;
    bool open_ = false;
};

// The number of rows deleted (0 or 1).
Expected<std::int64_t> delete_message(CacheConnection &cache, std::int64_t id);

// The largest cached id, absent when the table is empty. Where the live feed resumes.
Expected<std::optional<std::int64_t>> max_cached_id(CacheConnection &cache);

// The stored message with this id, absent when there is none. What a live update patches.
Expected<std::optional<Message>> read_message(CacheConnection &cache, std::int64_t id);

} // namespace tesserin
