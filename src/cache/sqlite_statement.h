#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/expected.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tesserin {

// The connection's current error message (sqlite3_errmsg), the text every cache failure carries.
std::string sqlite_error_text(sqlite3 *db);

// Rows inserted, updated or deleted by the connection's most recent statement.
std::int64_t changed_rows(sqlite3 *db);

// Whether a call on this connection failed with one of SQLite's codes for a damaged file
// (SQLITE_CORRUPT, SQLITE_NOTADB) since it was opened or last cleared. Every failure that goes
// through this file is noted, so a caller may look after the fact, whatever ran in between.
bool found_damaged(sqlite3 *db);
void clear_damage(sqlite3 *db);
// Notes damage that another connection to the same file ran into.
void note_damage(sqlite3 *db);

// Runs one or more statements as a batch (sqlite3_exec); rows they return are ignored.
Status exec_batch(sqlite3 *db, const char *sql);

// One prepared statement, finalised when it goes out of scope. Values only ever reach SQL
// through the bind calls.
class Statement {
  public:
    static Expected<Statement> prepare(sqlite3 *db, std::string_view sql);

    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in SQL.
    Status bind(int index, std::int64_t value);
    Status bind(int index, std::string_view text);
    Status bind(int index, const std::optional<std::int64_t> &value);
    Status bind(int index, const std::optional<std::string> &text);
    Status bind_null(int index);

    // Advances to the next row: true when a row is ready, false when the statement is done.
    Expected<bool> step();
    // Steps to completion, discarding any rows; then makes the statement ready to run again.
    Status run();
    // Makes the statement ready to run again and drops its bound values, so that a statement
    // kept for reuse neither holds a read open nor keeps a caller's values alive.
    void reset();

    // Result columns are numbered from 0.
    int column_count() const;
    std::string_view column_name(int column) const;
    int column_type(int column) const; // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL
    std::int64_t column_int64(int column) const;
    std::string_view column_text(int column) const;

    sqlite3 *connection() const { return db_; }

    // Resets the statement when it goes out of scope, whichever way the use ends.
    class ResetGuard {
      public:
        explicit ResetGuard(Statement &statement) : statement_(statement) {}
        ~ResetGuard() { statement_.reset(); }
        ResetGuard(const ResetGuard &) = delete;
        ResetGuard &operator=(const ResetGuard &) = delete;

      private:
        Statement &statement_;
    };

  private:
    Statement(sqlite3 *db, sqlite3_stmt *statement) : db_(db), statement_(statement) {}

    Status bind_result(int code) const;

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *statement_ = nullptr;
};

} // namespace tesserin
