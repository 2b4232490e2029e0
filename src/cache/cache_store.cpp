#include "cache/cache_store.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include <sqlite3.h>

#include "cache/sqlite_statement.h"
#include "cache/unicode_text.h"
#include "models/json.h"

#ifndef SQLITE_OPEN_EXRESCODE
#define SQLITE_OPEN_EXRESCODE 0x02000000
#endif

namespace tesserin {

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr std::size_t kMaxNameScalars = 48;
// Libraries from 3.37.0 on take the extended-result-code switch as an open flag.
constexpr int kFirstVersionWithExrescodeFlag = 3037000;

constexpr std::string_view kFilePrefix = "lorvex_";
constexpr std::string_view kFileSuffix = ".db";
constexpr std::string_view kGuestName = "guest";

constexpr const char *kConnectionPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";

constexpr const char *kSchema = "\n"
                                "CREATE TABLE IF NOT EXISTS messages (\n"
                                "    id INTEGER PRIMARY KEY,\n"
                                "    channel_id INTEGER,\n"
                                "    title TEXT NOT NULL DEFAULT '',\n"
                                "    body TEXT NOT NULL DEFAULT '',\n"
                                "    link TEXT,\n"
                                "    level TEXT,\n"
                                "    created_at TEXT NOT NULL DEFAULT '',\n"
                                "    images TEXT NOT NULL DEFAULT '[]',\n"
                                "    cover TEXT,\n"
                                "    audio TEXT\n"
                                ");\n"
                                "CREATE INDEX IF NOT EXISTS idx_messages_channel ON messages(channel_id, id DESC);\n";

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

bool kept_in_file_name(char32_t c)
{
    return c == U'-' || c == U'.' || c == U'_' || is_unicode_alphanumeric(c);
}

// The account name as it appears in the file name: one piece per scalar value, where every
// character that could upset a file system (separators, spaces, punctuation) became "_".
std::string cleaned_account_name(const std::string &account)
{
    std::vector<std::string_view> pieces;
    std::size_t position = 0;
    while (position < account.size()) {
        const std::size_t start = position;
        const auto scalar = next_utf8_scalar(account, position);
        if (scalar && kept_in_file_name(*scalar))
            pieces.push_back(std::string_view(account).substr(start, position - start));
        else
            pieces.push_back("_");
    }
    std::size_t first = 0;
    std::size_t end = pieces.size();
    while (first < end && pieces[first] == "_")
        ++first;
    while (end > first && pieces[end - 1] == "_")
        --end;
    if (first == end)
        return std::string(kGuestName);
    // The cut comes after the trim and is not trimmed again: a cut that ends on "_" keeps it.
    end = std::min(end, first + kMaxNameScalars);
    std::string name;
    for (std::size_t i = first; i < end; ++i)
        name += pieces[i];
    return name;
}

Status migrate_schema(sqlite3 *db)
{
    auto statement = Statement::prepare(db, "PRAGMA table_info(messages)");
    if (!statement)
        return fail(statement.error());
    bool has_audio = false;
    for (;;) {
        auto row = statement->step();
        if (!row)
            return fail(row.error());
        if (!*row)
            break;
        if (statement->column_text(1) == "audio")
            has_audio = true;
    }
    if (has_audio)
        return {};
    return exec_batch(db, "ALTER TABLE messages ADD COLUMN audio TEXT");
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

// The columns of a messages row, found by name so that the table's column order does not matter.
enum Column { kId, kChannelId, kTitle, kBody, kLink, kLevel, kCreatedAt, kImages, kCover, kAudio, kColumnCount };

constexpr std::array<std::string_view, kColumnCount> kColumnNames = {"id",    "channel_id", "title",  "body",  "link",
                                                                     "level", "created_at", "images", "cover", "audio"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view storage_class_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "INTEGER";
    case SQLITE_FLOAT:
        return "REAL";
    case SQLITE_TEXT:
        return "TEXT";
    case SQLITE_BLOB:
        return "BLOB";
    default:
        return "NULL";
    }
}

class RowReader {
  public:
    explicit RowReader(const Statement &row) : row_(row)
    {
        indexes_.fill(-1);
        for (int column = 0; column < row.column_count(); ++column) {
            for (std::size_t field = 0; field < kColumnCount; ++field) {
                if (indexes_[field] < 0 && equal_ignoring_ascii_case(row.column_name(column), kColumnNames[field]))
                    indexes_[field] = column;
            }
        }
    }

    Expected<std::int64_t> integer(Column field) const
    {
        auto value = optional_integer(field);
        if (!value)
            return fail(value.error());
        if (!*value)
            return wrong_type(field, SQLITE_NULL);
        return **value;
    }

    Expected<std::optional<std::int64_t>> optional_integer(Column field) const
    {
        const int column = indexes_[field];
        if (column < 0)
            return missing(field);
        const int type = row_.column_type(column);
        if (type == SQLITE_NULL)
            return std::optional<std::int64_t>();
        if (type != SQLITE_INTEGER)
            return wrong_type(field, type);
        return std::optional<std::int64_t>(row_.column_int64(column));
    }

    Expected<std::string> text(Column field) const
    {
        auto value = optional_text(field);
        if (!value)
            return fail(value.error());
        if (!*value)
            return wrong_type(field, SQLITE_NULL);
        return std::move(**value);
    }

    Expected<std::optional<std::string>> optional_text(Column field) const
    {
        const int column = indexes_[field];
        if (column < 0)
            return missing(field);
        const int type = row_.column_type(column);
        if (type == SQLITE_NULL)
            return std::optional<std::string>();
        if (type != SQLITE_TEXT)
            return wrong_type(field, type);
        const std::string_view value = row_.column_text(column);
        if (!is_valid_utf8(value))
            return fail("invalid UTF-8 text in column " + std::string(kColumnNames[field]));
        return std::optional<std::string>(std::string(value));
    }

  private:
    static Failure missing(Column field) { return fail("no such column: " + std::string(kColumnNames[field])); }

    static Failure wrong_type(Column field, int type)
    {
        return fail("invalid column type " + std::string(storage_class_name(type)) + " for column " +
                    std::string(kColumnNames[field]));
    }

    const Statement &row_;
    std::array<int, kColumnCount> indexes_{};
};

std::vector<std::string> parse_images_json(const std::string &text)
{
    auto value = parse_strict(text);
    if (!value || !value->is_array())
        return {};
    std::vector<std::string> images;
    images.reserve(value->size());
    for (const Json &item : *value) {
        if (!item.is_string())
            return {};
        images.push_back(item.get<std::string>());
    }
    return images;
}

} // namespace

CacheConnection::CacheConnection(sqlite3 *db) : db_(db) {}

CacheConnection::~CacheConnection()
{
    // A statement left unfinalised would keep the file open past the close.
    for (auto &statement : kept_)
        statement.reset();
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

std::filesystem::path cache_db_path(const std::filesystem::path &data_dir, const std::string &account)
{
    std::string file_name(kFilePrefix);
    file_name += cleaned_account_name(account);
    file_name += kFileSuffix;
    return data_dir / "cache" / file_name;
}

Expected<std::unique_ptr<CacheConnection>> open_cache(const std::filesystem::path &data_dir, const std::string &account)
{
    const std::filesystem::path path = cache_db_path(data_dir, account);
    std::error_code ignored; // a folder that cannot be made shows up as the open's own error
    std::filesystem::create_directories(path.parent_path(), ignored);

    const bool exrescode_flag = sqlite3_libversion_number() >= kFirstVersionWithExrescodeFlag;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (exrescode_flag)
        flags |= SQLITE_OPEN_EXRESCODE;

    sqlite3 *db = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // Owns the handle from here on, so every failure below closes it.
    auto connection = std::make_unique<CacheConnection>(db);
    if (code != SQLITE_OK) {
        std::string text = db ? sqlite_error_text(db) : std::string(sqlite3_errstr(code));
        if ((code & 0xFF) == SQLITE_CANTOPEN)
            text += ": " + path.string();
        return fail(std::move(text));
    }
    if (!exrescode_flag)
        sqlite3_extended_result_codes(db, 1);

    if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK)
        return fail(sqlite_error_text(db));
    if (Status done = exec_batch(db, kConnectionPragmas); !done)
        return fail(done.error());
    if (Status done = exec_batch(db, kSchema); !done)
        return fail(done.error());
    if (Status done = migrate_schema(db); !done)
        return fail(done.error());
    return connection;
}

Status upsert_messages(CacheConnection &cache, const std::vector<Message> &messages)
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

CacheTransaction::CacheTransaction(CacheConnection &cache) : cache_(cache)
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
    return committed;
}

Expected<std::int64_t> delete_message(CacheConnection &cache, std::int64_t id)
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

Expected<Message> row_to_message(const Statement &row)
{
    const RowReader reader(row);
    Message message;

    auto id = reader.integer(kId);
    if (!id)
        return fail(id.error());
    message.id = *id;

    auto channel_id = reader.optional_integer(kChannelId);
    if (!channel_id)
        return fail(channel_id.error());
    message.channel_id = *channel_id;

    std::pair<Column, std::string *> texts[] = {
        {kTitle, &message.title}, {kBody, &message.body}, {kCreatedAt, &message.created_at}};
    for (auto &[field, target] : texts) {
        auto value = reader.text(field);
        if (!value)
            return fail(value.error());
        *target = std::move(*value);
    }

    std::pair<Column, std::optional<std::string> *> optional_texts[] = {{kLink, &message.link},
                                                                        {kCover, &message.cover}};
    for (auto &[field, target] : optional_texts) {
        auto value = reader.optional_text(field);
        if (!value)
            return fail(value.error());
        *target = std::move(*value);
    }

    auto level = reader.optional_text(kLevel);
    if (!level)
        return fail(level.error());
    message.level = level->value_or(std::string(kDefaultLevel));

    auto images = reader.text(kImages);
    if (!images)
        return fail(images.error());
    message.images = parse_images_json(*images);

    auto audio = reader.optional_text(kAudio);
    if (!audio)
        return fail(audio.error());
    message.audio = *audio ? parse_audio_json(**audio) : std::nullopt;

    message.type = "message";
    message.is_recalled = false;
    return message;
}

std::optional<Audio> parse_audio_json(const std::string &text)
{
    return audio_from_text(text);
}

Expected<std::optional<std::int64_t>> max_cached_id(CacheConnection &cache)
{
    auto statement = cache.kept(KeptStatement::kMaxId);
    if (!statement)
        return fail(statement.error());
    Statement::ResetGuard reset(**statement);
    auto row = (*statement)->step();
    if (!row)
        return fail(row.error());
    if (!*row || (*statement)->column_type(0) == SQLITE_NULL)
        return std::optional<std::int64_t>();
    return std::optional<std::int64_t>((*statement)->column_int64(0));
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
