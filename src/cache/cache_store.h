#pragma once

#include <array>
#include <atomic>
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
    kReadSyncedThrough,
    kWriteSyncedThrough,
    kForgetSyncedThrough,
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

    // Every write's outcome passes through here, so that a stretch of failing writes, whoever
    // makes them, is logged once (with SQLite's text) and its end once more. A write inside an
    // open transaction is only done at the commit, which reports it.
    void note_write(const Status &outcome);
    // How many writes have failed on this connection; a transaction compares it at its commit.
    std::uint64_t failed_writes() const { return failed_writes_; }
    // Whether writes to the file are failing now. A worker's connection to the same file takes
    // the event loop's (join_write_stretch), so that a full disk is logged once, not once more
    // for every page written beside the live feed.
    using WriteStretch = std::shared_ptr<std::atomic<bool>>;
    const WriteStretch &write_stretch() const { return writes_failing_; }
    void join_write_stretch(WriteStretch stretch) { writes_failing_ = std::move(stretch); }

  private:
    sqlite3 *db_;
    std::filesystem::path path_;
    std::uint64_t failed_writes_ = 0;
    WriteStretch writes_failing_ = std::make_shared<std::atomic<bool>>(false);
    std::array<std::unique_ptr<Statement>, static_cast<std::size_t>(KeptStatement::kCount)> kept_;
};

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
    // Whether the writes made now belong to this transaction (it began and is not yet committed).
    bool is_open() const { return open_; }

  private:
    CacheConnection &cache_;
    bool open_ = false;
    std::uint64_t failures_at_begin_ = 0;
};

// The number of rows deleted (0 or 1).
Expected<std::int64_t> delete_message(CacheConnection &cache, std::int64_t id);

// The largest cached id, absent when the table is empty. Where the live feed resumes in a file
// that has no point recorded.
Expected<std::optional<std::int64_t>> max_cached_id(CacheConnection &cache);

// The point the live feed resumes from: the newest message id up to which the file holds
// everything the feed was sent, in order. Messages above it (a newest page fetched at start) may
// have a hole below them, so it is kept apart from MAX(id). Absent in a file that never recorded
// one, or whose record is not a number.
Expected<std::optional<std::int64_t>> synced_through(CacheConnection &cache);
// Records the point; inside a CacheTransaction it is part of that transaction, so that it never
// runs ahead of the rows it stands for.
Status record_synced_through(CacheConnection &cache, std::int64_t id);
// Drops the point, for a file that is emptied.
Status forget_synced_through(CacheConnection &cache);

// The stored message with this id, absent when there is none. What a live update patches.
Expected<std::optional<Message>> read_message(CacheConnection &cache, std::int64_t id);

} // namespace tesserin
