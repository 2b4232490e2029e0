#include "cache/cache_store.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "cache/cache_rows.h"
#include "cache/sqlite_statement.h"
#include "models/json.h"

namespace tesserin {

namespace {

constexpr std::string_view kUpsert = "INSERT INTO messages\n"
                                     "                    (id, channel_id, title, body, link, level, created_at, "
                                     "images, cover, audio)\n"
                                     "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
                                     "                 ON CONFLICT(id) DO UPDATE SET\n"
                                     "                    channel_id=excluded.channel_id,\n"
                                     "                    title=excluded.title,\n"
                                     "                    body=excluded.body,\n"
                                     "                    link=excluded.link,\n"
                                     "                    level=excluded.level,\n"
                                     "                    created_at=excluded.created_at,\n"
                                     "                    images=excluded.images,\n"
                                     "                    cover=excluded.cover,\n"
                                     "                    audio=excluded.audio";

// The live feed's resume point, one row of cache_meta (beside the file's service).
constexpr std::string_view kReadSyncedThrough = "SELECT value FROM cache_meta WHERE key = 'synced_through'";
constexpr std::string_view kWriteSyncedThrough =
    "INSERT INTO cache_meta (key, value) VALUES ('synced_through', ?1)\n"
    "                 ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kForgetSyncedThrough = "DELETE FROM cache_meta WHERE key = 'synced_through'";

std::string_view kept_statement_text(KeptStatement which)
{
    switch (which) {
    case KeptStatement::kBegin:
        return "BEGIN DEFERRED";
    case KeptStatement::kCommit:
        return "COMMIT";
    case KeptStatement::kRollback:
        return "ROLLBACK";
    case KeptStatement::kSavepoint:
        return "SAVEPOINT upsert";
    case KeptStatement::kRelease:
        return "RELEASE upsert";
    case KeptStatement::kRollbackToSavepoint:
        return "ROLLBACK TO upsert";
    case KeptStatement::kUpsert:
        return kUpsert;
    case KeptStatement::kDelete:
        return "DELETE FROM messages WHERE id = ?1";
    case KeptStatement::kReadOne:
        return "SELECT * FROM messages WHERE id = ?1";
    case KeptStatement::kReadSyncedThrough:
        return kReadSyncedThrough;
    case KeptStatement::kWriteSyncedThrough:
        return kWriteSyncedThrough;
    case KeptStatement::kForgetSyncedThrough:
        return kForgetSyncedThrough;
    case KeptStatement::kMaxId:
    case KeptStatement::kCount:
        break;
    }
    return "SELECT MAX(id) FROM messages";
}

// Runs a kept statement that takes no values and returns no rows.
Status run_kept(CacheConnection &cache, KeptStatement which)
{
    auto statement = cache.kept(which);
    if (!statement)
        return fail(statement.error());
    Statement::ResetGuard reset(**statement);
    return (*statement)->run();
}

Status bind_message(Statement &statement, const Message &message)
{
    const std::string images = to_compact(Json(message.images));
    const std::optional<std::string> audio =
        message.audio ? std::optional<std::string>(audio_to_json(*message.audio)) : std::nullopt;
    Status results[] = {
        statement.bind(1, message.id),
        statement.bind(2, message.channel_id),
        statement.bind(3, std::string_view(message.title)),
        statement.bind(4, std::string_view(message.body)),
        statement.bind(5, message.link),
        statement.bind(6, std::string_view(message.level)),
        statement.bind(7, std::string_view(message.created_at)),
        statement.bind(8, std::string_view(images)),
        statement.bind(9, message.cover),
        statement.bind(10, audio),
    };
    for (const Status &result : results) {
        if (!result)
            return result;
    }
    return {};
}

Status write_messages(CacheConnection &cache, const std::vector<Message> &messages)
{
    auto statement = cache.kept(KeptStatement::kUpsert);
    if (!statement)
        return fail(statement.error());
    Statement::ResetGuard reset(**statement);
    for (const Message &message : messages) {
        if (Status bound = bind_message(**statement, message); !bound)
            return bound;
        if (Status ran = (*statement)->run(); !ran)
            return ran;
    }
    return {};
}

Status upsert_list(CacheConnection &cache, const std::vector<Message> &messages)
{
    sqlite3 *db = cache.handle();
    const bool nested = !sqlite3_get_autocommit(db);
    if (Status begun = run_kept(cache, nested ? KeptStatement::kSavepoint : KeptStatement::kBegin); !begun)
        return begun;
    Status written = write_messages(cache, messages);
    if (written)
        written = run_kept(cache, nested ? KeptStatement::kRelease : KeptStatement::kCommit);
    if (written)
        return written;
    if (nested) {
        // Undoes this list only; the surrounding transaction goes on.
        run_kept(cache, KeptStatement::kRollbackToSavepoint);
        run_kept(cache, KeptStatement::kRelease);
    } else if (!sqlite3_get_autocommit(db)) {
        // A failed COMMIT (a busy or full file) can leave the transaction open as well.
        run_kept(cache, KeptStatement::kRollback);
    }
    return written;
}

Expected<std::int64_t> delete_row(CacheConnection &cache, std::int64_t id)
{
    auto statement = cache.kept(KeptStatement::kDelete);
    if (!statement)
        return fail(statement.error());
    Statement::ResetGuard reset(**statement);
    if (Status bound = (*statement)->bind(1, id); !bound)
        return fail(bound.error());
    if (Status ran = (*statement)->run(); !ran)
        return fail(ran.error());
    return changed_rows(cache.handle());
}

Status write_synced_through(CacheConnection &cache, std::int64_t id)
{
    auto statement = cache.kept(KeptStatement::kWriteSyncedThrough);
    if (!statement)
        return fail(statement.error());
    Statement::ResetGuard reset(**statement);
    // As text, like every value of cache_meta; read back strictly.
    const std::string text = std::to_string(id);
    if (Status bound = (*statement)->bind(1, std::string_view(text)); !bound)
        return bound;
    return (*statement)->run();
}

std::optional<std::int64_t> whole_number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The first column of a kept one-row query, as `read` makes a number of it; absent without a row
// or for NULL.
template <typename Read>
Expected<std::optional<std::int64_t>> read_number(CacheConnection &cache, KeptStatement which, Read read)
{
    auto statement = cache.kept(which);
    if (!statement)
        return fail(statement.error());
    Statement::ResetGuard reset(**statement);
    auto row = (*statement)->step();
    if (!row)
        return fail(row.error());
    if (!*row || (*statement)->column_type(0) == SQLITE_NULL)
        return std::optional<std::int64_t>();
    return read(**statement);
}

} // namespace

CacheConnection::CacheConnection(sqlite3 *db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}

CacheConnection::~CacheConnection()
{
    // A statement left unfinalised would keep the file open past the close.
    for (auto &statement : kept_)
        statement.reset();
    clear_damage(db_);
    sqlite3_close_v2(db_);
}

Expected<Statement *> CacheConnection::kept(KeptStatement which)
{
    auto &slot = kept_[static_cast<std::size_t>(which)];
    if (!slot) {
        auto statement = Statement::prepare(db_, kept_statement_text(which));
        if (!statement)
            return fail(statement.error());
        slot = std::make_unique<Statement>(std::move(*statement));
    }
    return slot.get();
}

void CacheConnection::note_write(const Status &outcome)
{
    if (!outcome) {
        ++failed_writes_;
        // A full disk fails every write until space is freed; one line tells it, thousands would bury the log.
        if (!writes_failing_->exchange(true))
            std::fprintf(stderr, "[cache] 写入缓存失败：%s\n", outcome.error().c_str());
        return;
    }
    if (!sqlite3_get_autocommit(db_))
        return;
    if (writes_failing_->exchange(false))
        std::fprintf(stderr, "[cache] 缓存写入已恢复\n");
}

Status upsert_messages(CacheConnection &cache, const std::vector<Message> &messages)
{
    Status written = upsert_list(cache, messages);
    cache.note_write(written);
    return written;
}

CacheTransaction::CacheTransaction(CacheConnection &cache) : cache_(cache), failures_at_begin_(cache.failed_writes())
{
    open_ = sqlite3_get_autocommit(cache.handle()) && run_kept(cache, KeptStatement::kBegin);
}

CacheTransaction::~CacheTransaction()
{
    if (open_ && !sqlite3_get_autocommit(cache_.handle()))
        run_kept(cache_, KeptStatement::kRollback);
}

Status CacheTransaction::commit()
{
    if (!open_)
        return {};
    open_ = false;
    Status committed = run_kept(cache_, KeptStatement::kCommit);
    if (!committed && !sqlite3_get_autocommit(cache_.handle()))
        run_kept(cache_, KeptStatement::kRollback);
    // A commit after a write that failed inside it does not end the failing stretch.
    if (!committed || cache_.failed_writes() == failures_at_begin_)
        cache_.note_write(committed);
    return committed;
}

Expected<std::int64_t> delete_message(CacheConnection &cache, std::int64_t id)
{
    auto deleted = delete_row(cache, id);
    cache.note_write(deleted ? Status() : fail(deleted.error()));
    return deleted;
}

Expected<std::optional<std::int64_t>> max_cached_id(CacheConnection &cache)
{
    return read_number(cache, KeptStatement::kMaxId,
                       [](const Statement &statement) { return std::optional(statement.column_int64(0)); });
}

Expected<std::optional<std::int64_t>> synced_through(CacheConnection &cache)
{
    return read_number(cache, KeptStatement::kReadSyncedThrough, [](const Statement &statement) {
        return statement.column_type(0) == SQLITE_TEXT ? whole_number(statement.column_text(0)) : std::nullopt;
    });
}

Status record_synced_through(CacheConnection &cache, std::int64_t id)
{
    Status written = write_synced_through(cache, id);
    cache.note_write(written);
    return written;
}

Status forget_synced_through(CacheConnection &cache)
{
    Status forgotten = run_kept(cache, KeptStatement::kForgetSyncedThrough);
    cache.note_write(forgotten);
    return forgotten;
}

Expected<std::optional<Message>> read_message(CacheConnection &cache, std::int64_t id)
{
    auto statement = cache.kept(KeptStatement::kReadOne);
    if (!statement)
        return fail(statement.error());
    Statement::ResetGuard reset(**statement);
    if (Status bound = (*statement)->bind(1, id); !bound)
        return fail(bound.error());
    auto row = (*statement)->step();
    if (!row)
        return fail(row.error());
    if (!*row)
        return std::optional<Message>();
    auto message = row_to_message(**statement);
    if (!message)
        return fail(message.error());
    return std::optional<Message>(std::move(*message));
}

} // namespace tesserin
