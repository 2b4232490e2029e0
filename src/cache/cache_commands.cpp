#include "cache/cache_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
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
#include "core/brief_message.h"
#include "core/plain_text.h"
#include "core/settings.h"
#include "models/message.h"

namespace tesserin {

namespace {

constexpr std::uint32_t kDefaultHistoryLimit = 100;
// How much text an answer from the cache may read on the event loop (answer_from_cache): that of
// one piece of an answer on its way to the page (core/answer_pieces.h).
constexpr std::size_t kLoopAnswerBytes = kAnswerPieceBytes;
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

// An answer read from the cache, or none (with nothing written out) once the texts it reads pass
// `budget` bytes.
using AnswerRead = std::function<Expected<std::optional<std::string>>(CacheConnection &cache, std::size_t budget)>;

// The newest matching rows, oldest first, written out in full or brief; none once their texts pass
// `budget` bytes.
Expected<std::optional<std::string>> read_history(CacheConnection &cache, std::optional<std::int64_t> channel,
                                                  std::optional<std::int64_t> before, std::uint32_t limit, bool brief,
                                                  std::size_t budget)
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

    // Each row is written out as it is read, so that a page of large messages is not held twice.
    std::vector<std::string> written;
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
            return std::optional<std::string>();
        written.push_back(to_compact(brief ? brief_message_to_json(*message) : message_to_json(*message)));
    }
    std::string text = "[";
    for (auto each = written.rbegin(); each != written.rend(); ++each) {
        if (text.size() > 1)
            text += ',';
        text += *each;
    }
    text += ']';
    return std::optional<std::string>(std::move(text));
}

// The bodies the cache holds of the messages `ids`, as `{"id","body"}` in the order asked; the
// plain text of each when `plain`. None once the bodies read pass `budget` bytes.
Expected<std::optional<std::string>> read_bodies(CacheConnection &cache, const std::vector<std::int64_t> &ids,
                                                 bool plain, std::size_t budget)
{
    auto statement = Statement::prepare(cache.handle(), "SELECT body FROM messages WHERE id = ?");
    if (!statement)
        return fail(statement.error());
    std::string text = "[";
    std::size_t bytes = 0;
    for (const std::int64_t id : ids) {
        Statement::ResetGuard reset(*statement);
        if (Status bound = statement->bind(1, id); !bound)
            return fail(bound.error());
        auto row = statement->step();
        if (!row)
            return fail(row.error());
        if (!*row)
            continue;
        const std::string_view body = statement->column_text(0);
        bytes += body.size();
        if (bytes > budget)
            return std::optional<std::string>();
        Json element = Json::object();
        element["id"] = id;
        element["body"] = plain ? plain_text_of_markdown(body) : std::string(body);
        if (text.size() > 1)
            text += ',';
        text += to_compact(element);
    }
    text += ']';
    return std::optional<std::string>(std::move(text));
}

// Answers what `read` writes out. A small answer is read on the event loop, in a few
// milliseconds: less than handing it to a worker and back. One whose texts pass
// kLoopAnswerBytes (a page of large messages is a hundred megabytes, seconds of work) is read
// again on a worker, over a connection of its own.
void answer_from_cache(AppState &app, const AnswerRead &read, Reply reply)
{
    if (!app.cache) {
        reply.ok(Json::array());
        return;
    }
    auto answer = read(*app.cache, kLoopAnswerBytes);
    if (!answer && repair_damaged_cache(app)) {
        if (!app.cache) {
            reply.ok(Json::array());
            return;
        }
        answer = read(*app.cache, kLoopAnswerBytes);
    }
    if (!answer) {
        reply.fail(answer.error());
        return;
    }
    if (*answer) {
        reply.ok_json_text(std::move(**answer));
        return;
    }
    auto text = std::make_shared<Expected<std::string>>(std::string());
    run_on_cache_in_background(
        app, session_identity(app), app.background_context.get(),
        [text, read](CacheConnection &cache) {
            auto read_here = read(cache, SIZE_MAX);
            if (!read_here) {
                *text = fail(read_here.error());
                return found_damaged(cache.handle());
            }
            *text = std::move(**read_here);
            return false;
        },
        [text, reply](Expected<bool> ran) {
            if (!ran)
                reply.fail(ran.error());
            else if (!*ran)
                reply.ok(Json::array());
            else if (!*text)
                reply.fail(text->error());
            else
                reply.ok_json_text(std::move(**text));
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
                   std::optional<std::uint32_t> limit, Reply reply, bool brief)
{
    const std::uint32_t rows = limit.value_or(kDefaultHistoryLimit);
    answer_from_cache(
        app,
        [channel, before, rows, brief](CacheConnection &cache, std::size_t budget) {
            return read_history(cache, channel, before, rows, brief, budget);
        },
        std::move(reply));
}

void local_bodies(AppState &app, const std::vector<std::int64_t> &ids, bool plain, Reply reply)
{
    answer_from_cache(
        app,
        [ids, plain](CacheConnection &cache, std::size_t budget) { return read_bodies(cache, ids, plain, budget); },
        std::move(reply));
}

void cache_info(AppState &app, Reply reply)
{
    reply.ok(cache_info_to_json(cache_stats(app)));
}

void set_cache_retention(AppState &app, std::int64_t days, Reply reply)
{
    const std::int64_t kept_days = std::clamp(days, kMinRetentionDays, kMaxRetentionDays);
    // The new period stays in memory even when it cannot be written.
    if (Status saved =
            save_app_settings(app, [kept_days](Settings &settings) { settings.cache_retention_days = kept_days; });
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
