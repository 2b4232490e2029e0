#include "cache/sqlite_statement.h"

#include <mutex>
#include <unordered_set>
#include <utility>

#include <sqlite3.h>

namespace tesserin {

namespace {

// Connections on which a damaged file showed. A page of history is stored from a worker thread
// with a connection of its own, so the set is shared between threads.
std::mutex damaged_mutex;
std::unordered_set<sqlite3 *> &damaged_connections()
{
    static std::unordered_set<sqlite3 *> connections;
    return connections;
}

int noted(sqlite3 *db, int code)
{
    const int primary = code & 0xFF;
    if (db != nullptr && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB))
        note_damage(db);
    return code;
}

} // namespace

bool found_damaged(sqlite3 *db)
{
    const std::lock_guard lock(damaged_mutex);
    return damaged_connections().contains(db);
}

void note_damage(sqlite3 *db)
{
    const std::lock_guard lock(damaged_mutex);
    damaged_connections().insert(db);
}

void clear_damage(sqlite3 *db)
{
    const std::lock_guard lock(damaged_mutex);
    damaged_connections().erase(db);
}

std::string sqlite_error_text(sqlite3 *db)
{
    const char *message = sqlite3_errmsg(db);
    return message ? std::string(message) : std::string();
}

std::int64_t changed_rows(sqlite3 *db)
{
#if SQLITE_VERSION_NUMBER >= 3037000
    return sqlite3_changes64(db);
#else
    return sqlite3_changes(db);
#endif
}

Status exec_batch(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    const int code = noted(db, sqlite3_exec(db, sql, nullptr, nullptr, &message));
    if (code == SQLITE_OK)
        return {};
    std::string text = message ? std::string(message) : std::string(sqlite3_errstr(code));
    sqlite3_free(message);
    return fail(std::move(text));
}

Expected<Statement> Statement::prepare(sqlite3 *db, std::string_view sql)
{
    sqlite3_stmt *statement = nullptr;
    const int code = noted(db, sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr));
    if (code != SQLITE_OK) {
        sqlite3_finalize(statement);
        return fail(sqlite_error_text(db));
    }
    return Statement(db, statement);
}

Statement::Statement(Statement &&other) noexcept : db_(other.db_), statement_(std::exchange(other.statement_, nullptr))
{
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(statement_);
        db_ = other.db_;
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(statement_);
}

Status Statement::bind_result(int code) const
{
    if (code == SQLITE_OK)
        return {};
    return fail(sqlite_error_text(db_));
}

Status Statement::bind(int index, std::int64_t value)
{
    return bind_result(sqlite3_bind_int64(statement_, index, value));
}

Status Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT: SQLite keeps its own copy, so the caller's text may go away before the step.
    return bind_result(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, const std::optional<std::int64_t> &value)
{
    return value ? bind(index, *value) : bind_null(index);
}

Status Statement::bind(int index, const std::optional<std::string> &text)
{
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Status Statement::bind_null(int index)
{
    return bind_result(sqlite3_bind_null(statement_, index));
}

Expected<bool> Statement::step()
{
    const int code = noted(db_, sqlite3_step(statement_));
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    return fail(sqlite_error_text(db_));
}

Status Statement::run()
{
    for (;;) {
        auto row = step();
        if (!row) {
            sqlite3_reset(statement_);
            return fail(row.error());
        }
        if (!*row)
            break;
    }
    sqlite3_reset(statement_);
    return {};
}

void Statement::reset()
{
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

int Statement::column_count() const
{
    return sqlite3_column_count(statement_);
}

std::string_view Statement::column_name(int column) const
{
    const char *name = sqlite3_column_name(statement_, column);
    return name ? std::string_view(name) : std::string_view();
}

int Statement::column_type(int column) const
{
    return sqlite3_column_type(statement_, column);
}

std::int64_t Statement::column_int64(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

std::string_view Statement::column_text(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement_, column));
    if (!text)
        return {};
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

} // namespace tesserin
