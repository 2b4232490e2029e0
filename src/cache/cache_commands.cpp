#include "cache/cache_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cache/account_file.h"
#include "cache/background_cache.h"
#include "cache/cache_open.h"
#include "cache/cache_rows.h"
#include "cache/cache_store.h"
#include "cache/sqlite_statement.h"
#include "core/answer_pieces.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "models/message.h"

namespace tesserin {

namespace {

constexpr std::uint32_t kDefaultHistoryLimit = 100;
// A page of local history whose texts stay within this is read and written out on the event loop,
// in a few milliseconds: less than handing it to a worker and back. A larger one (a page of large
// messages is a hundred megabytes, seconds of work) is read again on a worker. The figure is that
// of one piece of an answer on its way to the page (core/answer_pieces.h).
constexpr std::size_t kLoopHistoryBytes = kAnswerPieceBytes;
constexpr double kBytesToMebibytes = 1.0 / (1024.0 * 1024.0);

constexpr std::string_view kPurgeExpired = "DELETE FROM messages\n"
                                           "             WHERE julianday(created_at) IS NOT NULL\n"
                                           "               AND julianday(created_at) < julianday('now', ?1)";

// Gives the freed pages back to the file system. In WAL mode VACUUM writes the rebuilt database
// into the log, so the file itself only shrinks (and the log only empties) once a checkpoint
// follows it; without the last one the file would stay as large as before, or grow.
constexpr const char *kCompact = "PRAGMA wal_checkpoint(TRUNCATE); VACUUM; PRAGMA wal_checkpoint(TRUNCATE);";

double file_size_mb(const std::filesystem::path &path)
{
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error)
        return 0.0;
    // std::round takes halves away from zero, which is the rounding the figure is shown with.
    return std::round(static_cast<double>(bytes) * kBytesToMebibytes * 10.0) / 10.0;
}

// Runs a DELETE with at most one text parameter and finalises it, so that a VACUUM may follow.
Expected<std::int64_t> run_delete(sqlite3 *db, std::string_view sql, const std::optional<std::string> &parameter)
{
    auto statement = Statement::prepare(db, sql);
    if (!statement)
        return fail(statement.error());
    if (parameter) {
        if (Status bound = statement->bind(1, std::string_view(*parameter)); !bound)
            return fail(bound.error());
    }
    if (Status ran = statement->run(); !ran)
        return fail(ran.error());
    return changed_rows(db);
}

// Every message and the live feed's resume point, together: an emptied file holds nothing up to
// any point, so the next start begins where a new file would.
Expected<std::int64_t> delete_everything(CacheConnection &cache)
{
    CacheTransaction transaction(cache);
    auto deleted = run_delete(cache.handle(), "DELETE FROM messages", std::nullopt);
    if (!deleted)
        return deleted;
    if (Status forgotten = forget_synced_through(cache); !forgotten)
        return fail(forgotten.error());
    if (Status committed = transaction.commit(); !committed)
        return fail(committed.error());
    return deleted;
}

std::size_t text_bytes(const Message &message)
{
    std::size_t bytes = message.title.size() + message.body.size() + message.level.size() + message.created_at.size() +
                        message.link.value_or("").size() + message.cover.value_or("").size();
    for (const std::string &image : message.images)
        bytes += image.size();
    if (message.audio)
        bytes += message.audio->id.size() + message.audio->url.size() + message.audio->name.size() +
                 message.audio->mime.size();
    return bytes;
}

// The newest matching rows, oldest first; none, with `over_budget` set, once their texts pass
// `budget` bytes.
struct HistoryRead {
    std::vector<Message> messages;
    bool over_budget = false;
};

Expected<HistoryRead> read_history(CacheConnection &cache, std::optional<std::int64_t> channel,
                                   std::optional<std::int64_t> before, std::uint32_t limit,
                                   std::size_t budget = SIZE_MAX)
{
    // Only fixed fragments make up the text; every value goes through a parameter.
    std::vector<std::string> conditions;
    std::vector<std::int64_t> parameters;
    if (channel && *channel == 0) {
        conditions.emplace_back("channel_id IS NULL");
    } else if (channel) {
        conditions.emplace_back("channel_id = ?");
        parameters.push_back(*channel);
    }
    if (before) {
        conditions.emplace_back("id < ?");
        parameters.push_back(*before);
    }
    parameters.push_back(limit);

    std::string sql = "SELECT * FROM messages";
    for (std::size_t i = 0; i < conditions.size(); ++i)
        sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    sql += " ORDER BY id DESC LIMIT ?";

    auto statement = Statement::prepare(cache.handle(), sql);
    if (!statement)
        return fail(statement.error());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (Status bound = statement->bind(static_cast<int>(i + 1), parameters[i]); !bound)
            return fail(bound.error());
    }

    HistoryRead read;
    std::size_t bytes = 0;
    for (;;) {
        auto row = statement->step();
        if (!row)
            return fail(row.error());
        if (!*row)
            break;
        auto message = row_to_message(*statement);
        if (!message)
            return fail(message.error());
        bytes += text_bytes(*message);
        if (bytes > budget)
            return HistoryRead{{}, true};
        read.messages.push_back(std::move(*message));
    }
    std::reverse(read.messages.begin(), read.messages.end());
    return read;
}

// Reads and writes out the page on a worker, over a connection of its own.
void local_history_in_background(AppState &app, std::optional<std::int64_t> channel, std::optional<std::int64_t> before,
                                 std::uint32_t limit, Reply reply)
{
    auto answer = std::make_shared<Expected<std::string>>(std::string());
    run_on_cache_in_background(
        app, app.background_context.get(),
        [answer, channel, before, limit](CacheConnection &cache) {
            auto read = read_history(cache, channel, before, limit);
            if (!read) {
                *answer = fail(read.error());
                return found_damaged(cache.handle());
            }
            *answer = serialize_message(read->messages);
            return false;
        },
        [answer, reply](Expected<bool> ran) {
            if (!ran)
                reply.fail(ran.error());
            else if (!*ran)
                reply.ok(Json::array());
            else if (!*answer)
                reply.fail(answer->error());
            else
                reply.ok_json_text(std::move(**answer));
        });
}

} // namespace

bool repair_damaged_cache(AppState &app)
{
    if (!app.cache || !confirm_damaged(*app.cache))
        return false;
    const std::filesystem::path path = app.cache->path();
    app.cache.reset();
    auto fresh = replace_damaged_cache(path, app.settings.server_url);
    if (fresh)
        app.cache = std::move(*fresh);
    return true;
}

namespace {

bool read_counts(CacheConnection &cache, CacheInfo &info)
{
    auto statement = Statement::prepare(cache.handle(), "SELECT COUNT(*), COALESCE(MAX(id), 0) FROM messages");
    if (!statement)
        return false;
    auto row = statement->step();
    if (!row || !*row)
        return false;
    info.count = statement->column_int64(0);
    info.latest_id = statement->column_int64(1);
    return true;
}

} // namespace

CacheInfo cache_stats(AppState &app)
{
    CacheInfo info;
    info.retention_days = app.settings.cache_retention_days;
    // The figures the account centre shows are those of the file in use, a fresh one included.
    if (app.cache && !read_counts(*app.cache, info) && repair_damaged_cache(app) && app.cache)
        read_counts(*app.cache, info);
    // Which file an account uses also depends on its service, so the open file names itself.
    const std::filesystem::path path =
        app.cache ? app.cache->path() : cache_db_path(app.data_dir, app.settings.username);
    info.path = path.string();
    info.size_mb = file_size_mb(path);
    return info;
}

Json cache_info_to_json(const CacheInfo &info)
{
    Json value = Json::object();
    value["count"] = info.count;
    value["latest_id"] = info.latest_id;
    value["path"] = info.path;
    value["size_mb"] = info.size_mb;
    value["retention_days"] = info.retention_days;
    return value;
}

Expected<std::int64_t> purge_expired_messages(CacheConnection &cache, std::int64_t days)
{
    if (days <= 0)
        return std::int64_t{0};
    const std::string modifier = "-" + std::to_string(days) + " days";
    auto deleted = run_delete(cache.handle(), kPurgeExpired, modifier);
    // Only a purge that removed something is worth rewriting the whole file for.
    if (deleted && *deleted > 0)
        exec_batch(cache.handle(), kCompact);
    return deleted;
}

void apply_retention(AppState &app)
{
    const std::int64_t days = app.settings.cache_retention_days;
    if (days <= 0 || !app.cache)
        return;
    if (!purge_expired_messages(*app.cache, days))
        repair_damaged_cache(app);
}

void local_history(AppState &app, std::optional<std::int64_t> channel, std::optional<std::int64_t> before,
                   std::optional<std::uint32_t> limit, Reply reply)
{
    if (!app.cache) {
        reply.ok(Json::array());
        return;
    }
    const std::uint32_t rows = limit.value_or(kDefaultHistoryLimit);
    auto read = read_history(*app.cache, channel, before, rows, kLoopHistoryBytes);
    if (!read && repair_damaged_cache(app)) {
        if (!app.cache) {
            reply.ok(Json::array());
            return;
        }
        read = read_history(*app.cache, channel, before, rows, kLoopHistoryBytes);
    }
    if (!read) {
        reply.fail(read.error());
        return;
    }
    if (read->over_budget) {
        local_history_in_background(app, channel, before, rows, std::move(reply));
        return;
    }
    reply.ok_json_text(serialize_message(read->messages));
}

void cache_info(AppState &app, Reply reply)
{
    reply.ok(cache_info_to_json(cache_stats(app)));
}

void set_cache_retention(AppState &app, std::int64_t days, Reply reply)
{
    const std::int64_t kept_days = std::clamp(days, kMinRetentionDays, kMaxRetentionDays);
    // The new period stays in memory even when it cannot be written.
    if (Status saved = save_app_settings(app, [&](Settings &settings) { settings.cache_retention_days = kept_days; });
        !saved) {
        reply.fail(saved.error());
        return;
    }
    apply_retention(app);
    reply.ok(cache_info_to_json(cache_stats(app)));
}

void clear_cache(AppState &app, Reply reply)
{
    if (!app.cache) {
        reply.ok(Json(0));
        return;
    }
    sqlite3 *db = app.cache->handle();
    auto deleted = delete_everything(*app.cache);
    if (!deleted && repair_damaged_cache(app)) {
        // The damaged file went aside whole; the fresh cache holds nothing to delete.
        reply.ok(Json(0));
        return;
    }
    if (!deleted) {
        reply.fail(deleted.error());
        return;
    }
    // Also after deleting nothing: the user asked for the disk space back.
    exec_batch(db, kCompact);
    reply.ok(Json(*deleted));
}

} // namespace tesserin
