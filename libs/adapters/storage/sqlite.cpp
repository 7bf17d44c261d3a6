/*
 * Owns SQLite handles through move-only objects and turns return codes into results. A Connection
 * opens the database and compiles SQL into a Statement, which is bound, stepped and read by
 * column, then finalized by its destructor. Column reads are meaningful only while the latest step
 * returned true.
 */
#include "adapters/storage/sqlite.h"

#include <sqlite3.h>

#include <string>
#include <utility>

namespace tarnwick::storage::sqlite {
namespace {

// A code that is not an error (SQLITE_ROW, SQLITE_DONE) where one was expected still marks a
// failure the caller must see.
int as_failure(int code) { return code == SQLITE_OK ? kOtherFailure : code; }

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test, self-assignment would finalize the very handle it goes on to keep.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::last_error() const { return as_failure(sqlite3_extended_errcode(db_)); }

Result<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // Parameters count from 1, so index 0 is refused here just like one past the last.
  if (index < 1 || index > sqlite3_bind_parameter_count(stmt_)) return err(kOtherFailure);
  // A zero-length blob must still bind as a blob, not NULL: give SQLite a non-null pointer.
  static const std::uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer need not
  // outlive the binding.
  const int rc = sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return err(rc);
  return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  if (index < 1 || index > sqlite3_bind_parameter_count(stmt_)) return err(kOtherFailure);
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return err(rc);
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(as_failure(rc));
}

void Statement::reset() {
  // Repeats the last step's error, which that step already reported.
  sqlite3_reset(stmt_);
}

Result<void> Statement::run() {
  for (;;) {
    TARNWICK_ASSIGN_OR_RETURN(const bool row, step());
    if (!row) return {};
  }
}

bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

Result<std::int64_t> Statement::column_integer(int column, std::int64_t min, std::int64_t max) const {
  // The type is checked first because sqlite3_column_int64 converts silently: NULL would read as 0
  // and the text '12' as 12.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return err(kOtherFailure);
  const std::int64_t v = sqlite3_column_int64(stmt_, column);
  if (v < min || v > max) return err(kOtherFailure);
  return v;
}

std::span<const std::uint8_t> Statement::column_blob(int column) const {
  // Fetched before the size, since this call may convert the value and the byte count must
  // describe the converted form. NULL and a zero-length blob both end as an empty span;
  // column_is_null tells them apart.
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// With sqlite3_close_v2, a connection that still has unfinalized statements is released only after
// the last of them is finalized, so destruction order does not matter.
Connection::~Connection() { sqlite3_close_v2(db_); }

int Connection::last_error() const { return as_failure(sqlite3_extended_errcode(db_)); }

Result<Connection> Connection::open(std::string_view path, int flags) {
  // c_str() would end at the zero byte and name a different file.
  if (path.find('\0') != std::string_view::npos) return err(kOtherFailure);
  const std::string name(path);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (db == nullptr) return err(as_failure(rc));
  // SQLite usually hands back a handle even when opening fails; taking ownership before checking
  // rc closes it on the error return too.
  Connection connection(db);
  sqlite3_extended_result_codes(db, 1);
  if (rc != SQLITE_OK) return err(connection.last_error());
  return connection;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in a zero byte. Text after the first
  // statement is ignored.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return err(as_failure(rc));
  }
  if (stmt == nullptr) return err(kOtherFailure);  // text held no statement
  return Statement(db_, stmt);
}

Result<void> Connection::exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return err(last_error());
  return {};
}

Result<std::int64_t> Connection::query_integer(std::string_view sql, std::int64_t min, std::int64_t max) {
  TARNWICK_ASSIGN_OR_RETURN(Statement stmt, prepare(sql));
  TARNWICK_ASSIGN_OR_RETURN(const bool row, stmt.step());
  if (!row) return err(kOtherFailure);
  return stmt.column_integer(0, min, max);
}

void Connection::busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

int Connection::set_limit(int category, int value) { return sqlite3_limit(db_, category, value); }

// Counts rows changed directly by the latest INSERT, UPDATE or DELETE; rows removed by a
// foreign-key cascade are not included.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::rollback_if_open() {
  // Some errors make SQLite roll back by itself, and a ROLLBACK with no transaction open would
  // fail.
  if (in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace tarnwick::storage::sqlite
