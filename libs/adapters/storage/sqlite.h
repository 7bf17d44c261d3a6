// A thin RAII layer over the SQLite C API.
//
// Every failure is an int: SQLite's extended result code, or kOtherFailure (-1) for a
// failure SQLite did not report (a zero byte in a path, a missing row, a value that does
// not fit the requested integer width, a parameter that does not exist).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick::storage::sqlite {

inline constexpr int kOtherFailure = -1;

template <typename T>
using Result = tarnwick::Result<T, int>;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
  Result<void> bind_int64(int index, std::int64_t value);

  // true while a row is available, false once the statement is done.
  Result<bool> step();
  // Back to before the first row, bindings kept, so the statement can run again.
  void reset();
  // Runs to completion, ignoring any rows.
  Result<void> run();

  bool column_is_null(int column) const;
  std::int64_t column_int64(int column) const;
  // The value as an integer within [min, max]; kOtherFailure for a value outside it or a
  // value that is not an integer.
  Result<std::int64_t> column_integer(int column, std::int64_t min, std::int64_t max) const;
  // Valid until the next step, reset or destruction.
  std::span<const std::uint8_t> column_blob(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  int last_error() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // sqlite3_open_v2 with extended result codes switched on at once, so every later code
  // is the extended one. A path holding a zero byte gives kOtherFailure.
  static Result<Connection> open(std::string_view path, int flags);

  Result<Statement> prepare(std::string_view sql);
  // One or more statements with no parameters; rows are discarded.
  Result<void> exec(const char* sql);
  // The single integer answered by a statement such as a pragma or count(*), within
  // [min, max]; no row is kOtherFailure.
  Result<std::int64_t> query_integer(std::string_view sql, std::int64_t min, std::int64_t max);

  void busy_timeout(int milliseconds);
  // sqlite3_limit: the previous value, negative for a category SQLite does not have.
  int set_limit(int category, int value);
  std::int64_t changes() const;
  bool in_transaction() const;
  // Rolls back an open transaction; a failure of the rollback itself is ignored.
  void rollback_if_open();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  int last_error() const;

  sqlite3* db_ = nullptr;
};

}  // namespace tarnwick::storage::sqlite
