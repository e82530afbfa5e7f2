#pragma once
// Thin RAII layer over libsqlite3: connections, prepared statements with a per-connection cache, binding by
// parameter name, row readers by column name or position, and transactions.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_file;
struct sqlite3_stmt;
struct sqlite3_value;

namespace vantro::store {
class WriteFence;
}

namespace vantro::store::sqlite {

// An error of the SQLite layer: a result code of the library (or SQLITE_ERROR for failures of this layer
// such as a column conversion) and the text shown for it.
struct SqliteError {
  int code = 1;           // primary result code (SQLITE_ERROR when the layer itself failed)
  int extended_code = 1;  // extended result code
  std::string text;
  int system_errno = 0;  // the operating system's error behind an I/O failure, 0 when none is known
  std::string path{};    // the database file, when known

  // "the disk is full: <path>" for a full disk or an exhausted quota, else the text.
  std::string message() const;
  bool is_busy() const;
  bool is_constraint() const;
  // SQLITE_FULL, or an I/O error whose cause was ENOSPC or EDQUOT.
  bool is_disk_full() const;
};

// Kinds of failures the layer itself produces when reading columns.
SqliteError invalid_column_type(int index, std::string_view name, std::string_view stored_type);
SqliteError conversion_failure(int index, std::string_view name, std::string_view detail);
SqliteError out_of_range(int index, std::string_view name, std::int64_t value);

enum class ColumnType { integer, real, text, blob, null };
std::string_view type_name(ColumnType type);

template <class T>
using Result = std::expected<T, SqliteError>;

class Connection;

// A prepared statement. Parameters are bound by their ":name"; columns are read by position or by name.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  [[nodiscard]] Result<void> bind(const char* name, std::int64_t value);
  [[nodiscard]] Result<void> bind(const char* name, int value) { return bind(name, static_cast<std::int64_t>(value)); }
  [[nodiscard]] Result<void> bind(const char* name, double value);
  [[nodiscard]] Result<void> bind(const char* name, std::string_view text);
  [[nodiscard]] Result<void> bind(const char* name, const std::string& text) {
    return bind(name, std::string_view(text));
  }
  [[nodiscard]] Result<void> bind(const char* name, const char* text) { return bind(name, std::string_view(text)); }
  [[nodiscard]] Result<void> bind(const char* name, std::nullptr_t);
  // Bytes as a blob (an empty view, whatever its pointer, is an empty blob, not NULL).
  [[nodiscard]] Result<void> bind_blob(const char* name, std::string_view bytes);
  Result<void> bind(const char* name, bool) = delete;  // flags are bound as 0/1 explicitly
  template <class T>
  [[nodiscard]] Result<void> bind(const char* name, const std::optional<T>& value) {
    if (!value) return bind(name, nullptr);
    return bind(name, *value);
  }

  // Advances; true when a row is available, false when the statement is done.
  [[nodiscard]] Result<bool> step();
  // Runs to completion and returns the number of rows changed.
  [[nodiscard]] Result<std::int64_t> execute();
  void reset();

  int column_count() const;
  // Position of a result column by name, or -1.
  int column_index(std::string_view name) const;
  std::string_view column_name(int index) const;

  ColumnType type(int index) const;
  bool is_null(int index) const { return type(index) == ColumnType::null; }
  // Readers of the current row. They fail with an invalid-type error for NULL or a wrong storage class.
  [[nodiscard]] Result<std::int64_t> int64(int index) const;
  [[nodiscard]] Result<std::int32_t> int32(int index) const;
  [[nodiscard]] Result<double> real(int index) const;
  [[nodiscard]] Result<std::string_view> text(int index) const;  // valid until the next step or reset
  [[nodiscard]] Result<std::string_view> blob(int index) const;  // valid until the next step or reset
  [[nodiscard]] Result<std::optional<std::int64_t>> optional_int64(int index) const;
  [[nodiscard]] Result<std::optional<std::string_view>> optional_text(int index) const;

  // Same readers by column name (an unknown name is an error).
  [[nodiscard]] Result<int> index_of(std::string_view name) const;
  [[nodiscard]] Result<std::int64_t> int64(std::string_view name) const;
  [[nodiscard]] Result<std::int32_t> int32(std::string_view name) const;
  [[nodiscard]] Result<std::string_view> text(std::string_view name) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> optional_int64(std::string_view name) const;
  [[nodiscard]] Result<std::optional<std::string_view>> optional_text(std::string_view name) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  friend class CachedStatement;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  [[nodiscard]] Result<int> parameter(const char* name) const;
  SqliteError error_of(int rc) const;
  sqlite3_value* value(int index) const;
  Result<std::string_view> text_of(sqlite3_value* v, int index) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  mutable std::vector<std::string> names_;  // filled on first lookup by name
};

// A statement taken from the connection's cache; on destruction it is reset, unbound and given back.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&&) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  ~CachedStatement();
  Statement* operator->() { return &stmt_; }
  Statement& operator*() { return stmt_; }

 private:
  friend class Connection;
  CachedStatement(Connection* owner, std::string sql, Statement stmt)
      : owner_(owner), sql_(std::move(sql)), stmt_(std::move(stmt)) {}
  Connection* owner_;
  std::string sql_;
  Statement stmt_;
};

enum class OpenMode { read_write_create, read_write, read_only };

// The connection's log file as SQLite holds it, synced while the connection goes on being used by another
// thread. SQLite's first sync of a log also syncs its folder and changes a flag of the file: that one is made
// through the connection (sync_log), the later ones here only read the file's state. Valid while the connection
// stays open in WAL mode.
class LogFile {
 public:
  // SQLite's own sync of the file (fdatasync): every write made to it before the call is durable after it.
  [[nodiscard]] Result<void> sync() const;
  // Writes zeros from the log's end up to `bytes`, when it is shorter. Later frames then overwrite blocks the
  // file has, and their syncs carry no change of the file's size through the file system's journal: the state
  // of a log that SQLite restarted after a checkpoint, whose old frames stay past the current ones. Zeros never
  // pass for a frame (its salts must match the log's header), so recovery, here or in the sqlite3 program,
  // stops before them. Only while the caller holds the connection: SQLite would append meanwhile otherwise.
  [[nodiscard]] Result<void> grow_to(std::int64_t bytes) const;
  [[nodiscard]] Result<std::int64_t> size() const;
  bool operator==(const LogFile& other) const { return file_ == other.file_; }

 private:
  friend class Connection;
  LogFile(sqlite3_file* file, std::string path) : file_(file), path_(std::move(path)) {}
  std::unexpected<SqliteError> failure(int rc, std::string message) const;
  sqlite3_file* file_;
  std::string path_;
};

class Connection {
 public:
  // Opens without SQLite's internal mutex: one thread uses a connection at a time.
  [[nodiscard]] static Result<Connection> open(const std::filesystem::path& path,
                                               OpenMode mode = OpenMode::read_write_create);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  [[nodiscard]] Result<void> set_busy_timeout(int milliseconds);
  // Runs a batch of ';'-separated statements; only fixed texts are given here.
  [[nodiscard]] Result<void> execute_batch(const std::string& sql);
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  [[nodiscard]] Result<CachedStatement> prepare_cached(std::string_view sql);

  // Reads a single integer pragma such as user_version.
  [[nodiscard]] Result<std::int64_t> pragma_int(const char* name);

  // Makes every commit so far durable. Under synchronous = NORMAL a WAL commit is not synced when it is made,
  // so a power cut could roll back the last ones; one sync of the log here covers all of them. A rollback
  // journal syncs at each commit and needs nothing.
  [[nodiscard]] Result<void> sync_log();
  // Grows the log with zeros (LogFile::grow_to) toward `bytes`, at most `step` more, under the log's write lock
  // so that no other connection, in this process or another, appends meanwhile; nothing when another holds it.
  // Whether the log grew.
  bool grow_log(std::int64_t bytes, std::int64_t step);
  // The log to sync outside the connection's use; none in rollback mode or before the log is opened.
  [[nodiscard]] Result<std::optional<LogFile>> log_file() const;
  // Commits begun on this connection so far, counted as each starts: one counted before a given moment is
  // either in the file or rolled back once the connection is next free.
  std::uint64_t commits_begun() const { return commits_->load(std::memory_order_relaxed); }

  // The fence the turn writes made through this connection are checked against (write_fence.hpp), set by its
  // user for as long as it holds the connection; none for writes that are nobody's turn.
  void set_write_fence(const WriteFence* fence) { write_fence_ = fence; }
  const WriteFence* write_fence() const { return write_fence_; }

  bool in_transaction() const;
  std::int64_t changes() const;
  sqlite3* handle() const { return db_; }
  SqliteError last_error(int rc) const;
  // The main database's file, empty for one in memory.
  std::string file_path() const;

 private:
  friend class CachedStatement;
  explicit Connection(sqlite3* db);
  void give_back(std::string sql, Statement stmt);
  void close();
  sqlite3* db_ = nullptr;
  std::unique_ptr<std::unordered_map<std::string, Statement>> cache_;
  // On the heap: SQLite's commit hook keeps its address.
  std::unique_ptr<std::atomic<std::uint64_t>> commits_ = std::make_unique<std::atomic<std::uint64_t>>(0);
  const WriteFence* write_fence_ = nullptr;
};

// A transaction begun by this object. Dropping it unfinished rolls back.
class Transaction {
 public:
  enum class Kind { deferred, immediate };
  [[nodiscard]] static Result<Transaction> begin(Connection& conn, Kind kind = Kind::immediate);
  // Begins only when the connection is in autocommit mode; otherwise joins the caller's transaction and
  // neither commits nor rolls back.
  [[nodiscard]] static Result<Transaction> begin_unless_open(Connection& conn, Kind kind = Kind::immediate);

  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] Result<void> commit();
  void rollback();
  bool owns() const { return conn_ != nullptr; }

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace vantro::store::sqlite
