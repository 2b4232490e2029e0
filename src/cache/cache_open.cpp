#include "cache/cache_open.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <sqlite3.h>

#include "cache/account_file.h"
#include "cache/sqlite_statement.h"
#include "core/ascii_case.h"

#ifndef SQLITE_OPEN_EXRESCODE
#define SQLITE_OPEN_EXRESCODE 0x02000000
#endif

namespace tesserin {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Libraries from 3.37.0 on take the extended-result-code switch as an open flag.
constexpr int kFirstVersionWithExrescodeFlag = 3037000;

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

// Which service the file's messages came from (open_cache); one row per key.
constexpr const char *kMetaSchema =
    "CREATE TABLE IF NOT EXISTS cache_meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;";
constexpr std::string_view kReadService = "SELECT value FROM cache_meta WHERE key = 'service'";
constexpr std::string_view kWriteService = "INSERT INTO cache_meta (key, value) VALUES ('service', ?1)";

// The columns every statement of the store names besides `id`. A `messages` table without one
// of them, or whose `id` is not the integer row key, was made by another program: every write
// into it would fail, and an id that is not an integer key can come back rounded.
constexpr std::array<std::string_view, 9> kNamedColumns = {"channel_id", "title",  "body",  "link", "level",
                                                           "created_at", "images", "cover", "audio"};

constexpr const char *kFolderInTheWay = "缓存文件的位置被文件夹占用：";
constexpr const char *kOtherService = "缓存文件属于另一个服务：";
constexpr const char *kForeignTable = "缓存文件的表结构不符";

void log_damaged_cache(const std::filesystem::path &aside)
{
    std::fprintf(stderr, "[cache] 缓存文件已损坏，已移至 %s，并新建缓存\n", aside.string().c_str());
}

void log_foreign_schema(const std::filesystem::path &aside)
{
    std::fprintf(stderr, "[cache] 缓存文件的表结构不符，已移至 %s，并新建缓存\n", aside.string().c_str());
}

bool quick_check_passes(sqlite3 *db)
{
    auto statement = Statement::prepare(db, "PRAGMA quick_check");
    if (!statement)
        return false;
    auto row = statement->step();
    return row && *row && statement->column_text(0) == "ok";
}

// One row of "PRAGMA table_info(messages)".
struct Column {
    std::string name;
    std::string declared_type;
    std::int64_t key_position = 0; // 0: not part of the primary key
};

// The columns of `messages`, in table order; none when there is no such table yet.
Expected<std::vector<Column>> messages_columns(sqlite3 *db)
{
    auto statement = Statement::prepare(db, "PRAGMA table_info(messages)");
    if (!statement)
        return fail(statement.error());
    std::vector<Column> columns;
    for (;;) {
        auto row = statement->step();
        if (!row)
            return fail(row.error());
        if (!*row)
            return columns;
        columns.push_back(Column{std::string(statement->column_text(1)), std::string(statement->column_text(2)),
                                 statement->column_int64(5)});
    }
}

bool has_column(const std::vector<Column> &columns, std::string_view name)
{
    return std::any_of(columns.begin(), columns.end(), [name](const Column &column) { return column.name == name; });
}

// Whether an existing `messages` table lacks what the store's statements need; a missing
// `audio` column is no fault (migrate_schema adds it). Looked at before anything is changed, so
// that a file set aside for it holds exactly what its maker left.
bool is_foreign_messages_table(const std::vector<Column> &columns)
{
    if (columns.empty())
        return false; // no table yet
    const auto keys =
        std::count_if(columns.begin(), columns.end(), [](const Column &column) { return column.key_position > 0; });
    const bool integer_key = std::any_of(columns.begin(), columns.end(), [](const Column &column) {
        return column.name == "id" && column.key_position == 1 &&
               equals_ignoring_ascii_case(column.declared_type, "INTEGER");
    });
    const auto present = [&columns](std::string_view name) { return name == "audio" || has_column(columns, name); };
    return !integer_key || keys != 1 || !std::all_of(kNamedColumns.begin(), kNamedColumns.end(), present);
}

Status migrate_schema(sqlite3 *db)
{
    auto columns = messages_columns(db);
    if (!columns)
        return fail(columns.error());
    if (has_column(*columns, "audio"))
        return {};
    return exec_batch(db, "ALTER TABLE messages ADD COLUMN audio TEXT");
}

// Why an open failed, when the file itself is to blame.
enum class FileProblem {
    kNone,
    kDamaged,       // not a database, or broken
    kForeignSchema, // a database, but its `messages` is not ours
};

// SQLite's plain SQL error, during the schema statements: names we use taken by something else.
bool is_schema_conflict(sqlite3 *db)
{
    return (sqlite3_extended_errcode(db) & 0xFF) == SQLITE_ERROR;
}

bool open_asks_for_extended_codes()
{
    return sqlite3_libversion_number() >= kFirstVersionWithExrescodeFlag;
}

// The flags every connection of ours is opened with; `create` makes a missing file.
int open_flags(bool create)
{
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (create)
        flags |= SQLITE_OPEN_CREATE;
    if (open_asks_for_extended_codes())
        flags |= SQLITE_OPEN_EXRESCODE;
    return flags;
}

// What every connection of ours needs once it is open: extended result codes (where the open
// could not ask for them), the busy timeout and the connection's pragmas.
Status configure_connection(sqlite3 *db)
{
    if (!open_asks_for_extended_codes())
        sqlite3_extended_result_codes(db, 1);
    if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK)
        return fail(sqlite_error_text(db));
    return exec_batch(db, kConnectionPragmas);
}

// One attempt at opening the file; `problem` tells whether it failed because of the file's
// content, as opposed to a folder, permission or disk problem.
Expected<std::unique_ptr<CacheConnection>> open_file(const std::filesystem::path &path, FileProblem &problem)
{
    problem = FileProblem::kNone;
    sqlite3 *db = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &db, open_flags(true), nullptr);
    // Owns the handle from here on, so every failure below closes it.
    auto connection = std::make_unique<CacheConnection>(db, path);
    if (code != SQLITE_OK) {
        std::string text = db ? sqlite_error_text(db) : std::string(sqlite3_errstr(code));
        if ((code & 0xFF) == SQLITE_CANTOPEN)
            text += ": " + path.string();
        return fail(std::move(text));
    }

    Status done = configure_connection(db);
    if (!done) {
        problem = found_damaged(db) ? FileProblem::kDamaged : FileProblem::kNone;
        return fail(done.error());
    }
    auto columns = messages_columns(db);
    if (!columns) {
        problem = found_damaged(db) ? FileProblem::kDamaged : FileProblem::kNone;
        return fail(columns.error());
    }
    if (is_foreign_messages_table(*columns)) {
        problem = FileProblem::kForeignSchema;
        return fail(kForeignTable);
    }
    done = exec_batch(db, kSchema);
    if (done)
        done = exec_batch(db, kMetaSchema);
    if (done)
        done = migrate_schema(db);
    if (!done) {
        if (found_damaged(db))
            problem = FileProblem::kDamaged;
        else if (is_schema_conflict(db))
            problem = FileProblem::kForeignSchema;
        return fail(done.error());
    }
    return connection;
}

// Opens the file at `path`; one that is damaged or holds another program's tables is set aside
// (logged) and a fresh one takes its place. The file only holds copies of the service's
// messages: a fresh one loses nothing that cannot be fetched again, while the old one stays
// for whoever wants to look at it.
Expected<std::unique_ptr<CacheConnection>> open_or_replace(const std::filesystem::path &path)
{
    std::error_code ignored;
    // SQLite would only say that it cannot open the file; the folder is not ours to move.
    if (std::filesystem::is_directory(path, ignored)) {
        std::fprintf(stderr, "[cache] %s%s，缓存未打开\n", kFolderInTheWay, path.string().c_str());
        return fail(kFolderInTheWay + path.string());
    }
    FileProblem problem = FileProblem::kNone;
    auto opened = open_file(path, problem);
    if (opened || problem == FileProblem::kNone)
        return opened;
    auto aside = set_aside_damaged_file(path);
    if (!aside)
        return opened;
    if (problem == FileProblem::kForeignSchema)
        log_foreign_schema(*aside);
    else
        log_damaged_cache(*aside);
    return open_file(path, problem);
}

// Whether the file holds this service's messages; a file without the record becomes this
// service's now.
Expected<bool> claim_for_service(CacheConnection &cache, const std::string &service)
{
    auto read = Statement::prepare(cache.handle(), kReadService);
    if (!read)
        return fail(read.error());
    auto row = read->step();
    if (!row)
        return fail(row.error());
    if (*row)
        return read->column_type(0) == SQLITE_TEXT && cache_service_of(std::string(read->column_text(0))) == service;
    auto write = Statement::prepare(cache.handle(), kWriteService);
    if (!write)
        return fail(write.error());
    if (Status bound = write->bind(1, std::string_view(service)); !bound)
        return fail(bound.error());
    if (Status ran = write->run(); !ran)
        return fail(ran.error());
    return true;
}

// The service recorded in the file at `path`, read without changing anything; none when there
// is no such file, no record or no database.
std::optional<std::string> recorded_service(const std::filesystem::path &path)
{
    sqlite3 *db = nullptr;
    // Without SQLITE_OPEN_CREATE: looking must not leave an empty file behind.
    const int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    CacheConnection connection(db, path); // closes it, also after a failed open
    if (code != SQLITE_OK || sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK)
        return std::nullopt;
    auto read = Statement::prepare(db, kReadService);
    if (!read)
        return std::nullopt;
    auto row = read->step();
    if (!row || !*row || read->column_type(0) != SQLITE_TEXT)
        return std::nullopt;
    return std::string(read->column_text(0));
}

bool records_service(const std::filesystem::path &path, const std::string &service)
{
    const auto recorded = recorded_service(path);
    return recorded && cache_service_of(*recorded) == service;
}

// A file of the service named after an older spelling of its address (another digest).
std::optional<std::filesystem::path> older_service_file(const std::filesystem::path &data_dir,
                                                        const std::string &service, const std::string &account)
{
    for (const std::filesystem::path &path : service_cache_files(data_dir, account)) {
        if (records_service(path, service))
            return path;
    }
    return std::nullopt;
}

// The connection when the file at `path` is (or now becomes) the service's; none when it is
// another service's.
Expected<std::unique_ptr<CacheConnection>> open_for_service(const std::filesystem::path &path,
                                                            const std::string &service)
{
    auto opened = open_or_replace(path);
    if (!opened)
        return opened;
    auto ours = claim_for_service(**opened, service);
    if (!ours)
        return fail(ours.error());
    if (!*ours)
        return std::unique_ptr<CacheConnection>();
    return opened;
}

} // namespace

std::filesystem::path account_cache_file(const std::filesystem::path &data_dir, const std::string &server_url,
                                         const std::string &account)
{
    const std::string service = cache_service_of(server_url);
    const std::filesystem::path first = cache_db_path(data_dir, account);
    const std::filesystem::path own = service_cache_path(data_dir, service, account);
    std::error_code ignored;
    // Once the service has its own file, the shared name is some other service's. A file named
    // after an older spelling of the address is the service's own too, unless the shared file
    // already holds the service (two spellings made both before they were one service).
    if (std::filesystem::exists(own, ignored))
        return own;
    const auto older = older_service_file(data_dir, service, account);
    if (older && !records_service(first, service))
        return *older;
    if (!std::filesystem::exists(first, ignored))
        return first;
    // A file without the record goes to the first service that opens it; a damaged one is
    // replaced where it is.
    const auto recorded = recorded_service(first);
    if (!recorded || cache_service_of(*recorded) == service)
        return first;
    return older ? *older : own;
}

Expected<std::unique_ptr<CacheConnection>> open_cache(const std::filesystem::path &data_dir,
                                                      const std::string &server_url, const std::string &account)
{
    const std::filesystem::path path = account_cache_file(data_dir, server_url, account);
    std::error_code ignored; // a folder that cannot be made shows up as the open's own error
    std::filesystem::create_directories(path.parent_path(), ignored);
    return open_cache_file(path, server_url);
}

Expected<std::unique_ptr<CacheConnection>> open_cache_file(const std::filesystem::path &path,
                                                           const std::string &server_url)
{
    auto opened = open_for_service(path, cache_service_of(server_url));
    if (opened && !*opened)
        return fail(kOtherService + path.string());
    return opened;
}

bool confirm_damaged(CacheConnection &cache)
{
    if (!found_damaged(cache.handle()))
        return false;
    if (quick_check_passes(cache.handle())) {
        clear_damage(cache.handle());
        return false;
    }
    return true;
}

Expected<std::unique_ptr<CacheConnection>> replace_damaged_cache(const std::filesystem::path &path,
                                                                 const std::string &server_url)
{
    auto aside = set_aside_damaged_file(path);
    if (aside)
        log_damaged_cache(*aside);
    return open_cache_file(path, server_url);
}

Expected<std::unique_ptr<CacheConnection>> open_existing_cache(const std::filesystem::path &path)
{
    sqlite3 *db = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &db, open_flags(false), nullptr);
    auto connection = std::make_unique<CacheConnection>(db, path);
    if (code != SQLITE_OK)
        return fail(db ? sqlite_error_text(db) : std::string(sqlite3_errstr(code)));
    if (Status set = configure_connection(db); !set)
        return fail(set.error());
    return connection;
}

} // namespace tesserin
