#include "vantro/store/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "vantro/common/disk_full.hpp"

namespace vantro::store::sqlite {

bool SqliteError::is_disk_full() const { return code == SQLITE_FULL || common::is_disk_full_errno(system_errno); }

std::string SqliteError::message() const {
  if (!is_disk_full()) return text;
  return common::disk_full_text(path.empty() ? std::string_view("the state database") : std::string_view(path));
}

bool SqliteError::is_busy() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
bool SqliteError::is_constraint() const { return code == SQLITE_CONSTRAINT; }

namespace {

SqliteError layer_error(std::string text) { return SqliteError{SQLITE_ERROR, SQLITE_ERROR, std::move(text)}; }

// The connection's last system error counts only for a failure of the file itself: SQLite keeps it from
// earlier calls that failed harmlessly (a probe for a journal that is not there).
SqliteError error_on(sqlite3* db, int rc, std::string text) {
  SqliteError err{rc & 0xff, rc, std::move(text)};
  const int primary = rc & 0xff;
  if (primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN)
    err.system_errno = sqlite3_system_errno(db);
  if (const char* file = sqlite3_db_filename(db, "main"); file != nullptr) err.path = file;
  return err;
}

ColumnType to_type(int t) {
  switch (t) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

}  // namespace

std::string_view type_name(ColumnType type) {
  switch (type) {
    case ColumnType::integer: return "Integer";
    case ColumnType::real: return "Real";
    case ColumnType::text: return "Text";
    case ColumnType::blob: return "Blob";
    case ColumnType::null: return "Null";
  }
  return "Null";
}

SqliteError invalid_column_type(int index, std::string_view name, std::string_view stored_type) {
  return layer_error("Invalid column type " + std::string(stored_type) + " at index: " + std::to_string(index) +
                     ", name: " + std::string(name));
}

SqliteError conversion_failure(int index, std::string_view name, std::string_view detail) {
  return layer_error("Conversion error at index: " + std::to_string(index) + ", name: " + std::string(name) + ": " +
                     std::string(detail));
}

SqliteError out_of_range(int index, std::string_view name, std::int64_t value) {
  return layer_error("Integer " + std::to_string(value) + " out of range at index " + std::to_string(index) +
                     ", name: " + std::string(name));
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), names_(std::move(other.names_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
    names_ = std::move(other.names_);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

SqliteError Statement::error_of(int rc) const {
  if (!db_) return SqliteError{rc & 0xff, rc, sqlite3_errstr(rc)};
  return error_on(db_, rc, sqlite3_errmsg(db_));
}

Result<int> Statement::parameter(const char* name) const {
  int index = sqlite3_bind_parameter_index(stmt_, name);
  if (index == 0) return std::unexpected(layer_error(std::string("Invalid parameter name: ") + name));
  return index;
}

Result<void> Statement::bind(const char* name, std::int64_t value) {
  auto index = parameter(name);
  if (!index) return std::unexpected(index.error());
  if (int rc = sqlite3_bind_int64(stmt_, *index, value); rc != SQLITE_OK) return std::unexpected(error_of(rc));
  return {};
}

Result<void> Statement::bind(const char* name, double value) {
  auto index = parameter(name);
  if (!index) return std::unexpected(index.error());
  if (int rc = sqlite3_bind_double(stmt_, *index, value); rc != SQLITE_OK) return std::unexpected(error_of(rc));
  return {};
}

Result<void> Statement::bind(const char* name, std::string_view text) {
  auto index = parameter(name);
  if (!index) return std::unexpected(index.error());
  int rc = sqlite3_bind_text64(stmt_, *index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
  return {};
}

Result<void> Statement::bind_blob(const char* name, std::string_view bytes) {
  auto index = parameter(name);
  if (!index) return std::unexpected(index.error());
  // A null pointer would bind NULL.
  const char* data = bytes.empty() ? "" : bytes.data();
  int rc = sqlite3_bind_blob64(stmt_, *index, data, bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(error_of(rc));
  return {};
}

Result<void> Statement::bind(const char* name, std::nullptr_t) {
  auto index = parameter(name);
  if (!index) return std::unexpected(index.error());
  if (int rc = sqlite3_bind_null(stmt_, *index); rc != SQLITE_OK) return std::unexpected(error_of(rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  auto err = error_of(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(err));
}

Result<std::int64_t> Statement::execute() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  std::int64_t changed = sqlite3_changes64(db_);
  sqlite3_reset(stmt_);
  return changed;
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::column_index(std::string_view name) const {
  if (names_.empty()) {
    int n = column_count();
    names_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const char* c = sqlite3_column_name(stmt_, i);
      names_.emplace_back(c ? c : "");
    }
  }
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

std::string_view Statement::column_name(int index) const {
  const char* c = sqlite3_column_name(stmt_, index);
  return c ? c : "";
}

ColumnType Statement::type(int index) const { return to_type(sqlite3_column_type(stmt_, index)); }

// The column's value taken once: its own accessors skip the checks every sqlite3_column_* call repeats,
// which cost a long read as much as copying the texts out. Used only while the row is current, under the
// connection's single user.
sqlite3_value* Statement::value(int index) const { return sqlite3_column_value(stmt_, index); }

Result<std::int64_t> Statement::int64(int index) const {
  sqlite3_value* v = value(index);
  auto t = to_type(sqlite3_value_type(v));
  if (t != ColumnType::integer) return std::unexpected(invalid_column_type(index, column_name(index), type_name(t)));
  return static_cast<std::int64_t>(sqlite3_value_int64(v));
}

Result<std::int32_t> Statement::int32(int index) const {
  auto v = int64(index);
  if (!v) return std::unexpected(v.error());
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(out_of_range(index, column_name(index), *v));
  return static_cast<std::int32_t>(*v);
}

Result<double> Statement::real(int index) const {
  auto t = type(index);
  if (t == ColumnType::integer) return static_cast<double>(sqlite3_column_int64(stmt_, index));
  if (t != ColumnType::real) return std::unexpected(invalid_column_type(index, column_name(index), type_name(t)));
  return sqlite3_column_double(stmt_, index);
}

Result<std::string_view> Statement::text(int index) const { return text_of(value(index), index); }

Result<std::string_view> Statement::blob(int index) const {
  sqlite3_value* v = value(index);
  auto t = to_type(sqlite3_value_type(v));
  if (t != ColumnType::blob) return std::unexpected(invalid_column_type(index, column_name(index), type_name(t)));
  const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

Result<std::string_view> Statement::text_of(sqlite3_value* v, int index) const {
  auto t = to_type(sqlite3_value_type(v));
  if (t != ColumnType::text) return std::unexpected(invalid_column_type(index, column_name(index), type_name(t)));
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

Result<std::optional<std::int64_t>> Statement::optional_int64(int index) const {
  if (is_null(index)) return std::optional<std::int64_t>{};
  auto v = int64(index);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

Result<std::optional<std::string_view>> Statement::optional_text(int index) const {
  sqlite3_value* value_at = value(index);
  if (sqlite3_value_type(value_at) == SQLITE_NULL) return std::optional<std::string_view>{};
  auto v = text_of(value_at, index);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string_view>(*v);
}

Result<int> Statement::index_of(std::string_view name) const {
  int i = column_index(name);
  if (i < 0) return std::unexpected(layer_error("Invalid column name: " + std::string(name)));
  return i;
}

Result<std::int64_t> Statement::int64(std::string_view name) const {
  auto i = index_of(name);
  if (!i) return std::unexpected(i.error());
  return int64(*i);
}
Result<std::int32_t> Statement::int32(std::string_view name) const {
  auto i = index_of(name);
  if (!i) return std::unexpected(i.error());
  return int32(*i);
}
Result<std::string_view> Statement::text(std::string_view name) const {
  auto i = index_of(name);
  if (!i) return std::unexpected(i.error());
  return text(*i);
}
Result<std::optional<std::int64_t>> Statement::optional_int64(std::string_view name) const {
  auto i = index_of(name);
  if (!i) return std::unexpected(i.error());
  return optional_int64(*i);
}
Result<std::optional<std::string_view>> Statement::optional_text(std::string_view name) const {
  auto i = index_of(name);
  if (!i) return std::unexpected(i.error());
  return optional_text(*i);
}

// ---- CachedStatement ----

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), sql_(std::move(other.sql_)), stmt_(std::move(other.stmt_)) {}

CachedStatement::~CachedStatement() {
  if (owner_ && stmt_.handle()) {
    stmt_.reset();
    owner_->give_back(std::move(sql_), std::move(stmt_));
  }
}

// ---- Connection ----

namespace {

int count_commit(void* counter) {
  static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1, std::memory_order_relaxed);
  return 0;  // let the commit go on
}

}  // namespace

Connection::Connection(sqlite3* db) : db_(db) { sqlite3_commit_hook(db_, count_commit, commits_.get()); }

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError err = db ? error_on(db, rc, sqlite3_errmsg(db)) : SqliteError{rc & 0xff, rc, sqlite3_errstr(rc)};
    err.text += ": " + path.string();
    err.path = path.string();
    sqlite3_close(db);
    return std::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      commits_(std::exchange(other.commits_, std::make_unique<std::atomic<std::uint64_t>>(0))),
      write_fence_(std::exchange(other.write_fence_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    commits_ = std::exchange(other.commits_, std::make_unique<std::atomic<std::uint64_t>>(0));
    write_fence_ = std::exchange(other.write_fence_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  cache_.reset();  // cached statements are finalized before the connection closes
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

SqliteError Connection::last_error(int rc) const { return error_on(db_, rc, sqlite3_errmsg(db_)); }

std::string Connection::file_path() const {
  const char* file = sqlite3_db_filename(db_, "main");
  return file != nullptr ? file : "";
}

Result<void> Connection::sync_log() {
  sqlite3_file* log = nullptr;
  if (int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log); rc != SQLITE_OK)
    return std::unexpected(last_error(rc));
  if (!log || !log->pMethods) return {};
  // SQLite's own sync of the file: fdatasync, and on the first sync of a new log its folder too.
  if (int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); rc != SQLITE_OK)
    return std::unexpected(error_on(db_, rc, sqlite3_errstr(rc)));
  return {};
}

Result<std::optional<LogFile>> Connection::log_file() const {
  sqlite3_file* log = nullptr;
  if (int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log); rc != SQLITE_OK)
    return std::unexpected(last_error(rc));
  if (!log || !log->pMethods) return std::nullopt;
  return LogFile(log, file_path());
}

std::unexpected<SqliteError> LogFile::failure(int rc, std::string message) const {
  return std::unexpected(SqliteError{rc & 0xff, rc, std::move(message), errno, path_});
}

Result<void> LogFile::sync() const {
  if (int rc = file_->pMethods->xSync(file_, SQLITE_SYNC_NORMAL); rc != SQLITE_OK)
    return failure(rc, std::string(sqlite3_errstr(rc)) + ": " + path_);
  return {};
}

Result<std::int64_t> LogFile::size() const {
  sqlite3_int64 size = 0;
  if (int rc = file_->pMethods->xFileSize(file_, &size); rc != SQLITE_OK) return failure(rc, sqlite3_errstr(rc));
  return size;
}

Result<void> LogFile::grow_to(std::int64_t bytes) const {
  static constexpr char kZeros[64 * 1024] = {};
  constexpr auto kStep = static_cast<std::int64_t>(sizeof kZeros);
  auto size = this->size();
  if (!size) return std::unexpected(std::move(size.error()));
  for (std::int64_t at = *size; at < bytes; at += kStep) {
    const int n = static_cast<int>(std::min(kStep, bytes - at));
    if (int rc = file_->pMethods->xWrite(file_, kZeros, n, at); rc != SQLITE_OK) return failure(rc, sqlite3_errstr(rc));
  }
  return {};
}

bool Connection::grow_log(std::int64_t bytes, std::int64_t step) {
  auto log = log_file();
  if (!log || !*log) return false;
  auto size = (*log)->size();
  if (!size || *size >= bytes) return false;
  auto timeout = pragma_int("busy_timeout");
  if (!timeout || !set_busy_timeout(0)) return false;
  auto tx = Transaction::begin(*this, Transaction::Kind::immediate);
  (void)set_busy_timeout(static_cast<int>(*timeout));
  if (!tx) return false;
  // The size again, now that no one appends: frames end at it or, in a log restarted since, before it.
  auto now = (*log)->size();
  if (!now || *now >= bytes) return false;
  // Zeros written in part count as grown: they too are for a sync to take.
  (void)(*log)->grow_to(std::min(bytes, *now + step));
  return true;
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  if (int rc = sqlite3_busy_timeout(db_, milliseconds); rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

Result<void> Connection::execute_batch(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    SqliteError err = error_on(db_, rc, msg ? msg : sqlite3_errstr(rc));
    err.extended_code = sqlite3_extended_errcode(db_);
    sqlite3_free(msg);
    return std::unexpected(std::move(err));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    auto err = last_error(rc);
    sqlite3_finalize(stmt);
    return std::unexpected(std::move(err));
  }
  if (!stmt) return std::unexpected(layer_error("empty statement"));
  return Statement(stmt, db_);
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  std::string key(sql);
  if (cache_) {
    if (auto it = cache_->find(key); it != cache_->end()) {
      Statement stmt = std::move(it->second);
      cache_->erase(it);
      return CachedStatement(this, std::move(key), std::move(stmt));
    }
  }
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return CachedStatement(this, std::move(key), std::move(*stmt));
}

void Connection::give_back(std::string sql, Statement stmt) {
  if (!cache_) cache_ = std::make_unique<std::unordered_map<std::string, Statement>>();
  cache_->try_emplace(std::move(sql), std::move(stmt));  // a second copy in use at the same time is finalized
}

Result<std::int64_t> Connection::pragma_int(const char* name) {
  auto stmt = prepare(std::string("PRAGMA ") + name);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(layer_error(std::string("PRAGMA ") + name + " returned no row"));
  return stmt->int64(0);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// ---- Transaction ----

namespace {

// Kept prepared: a round begins and commits several transactions, and parsing these again each time shows.
Result<void> run_kept(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto done = (*stmt)->execute();
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& conn, Kind kind) {
  auto done = run_kept(conn, kind == Kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!done) return std::unexpected(done.error());
  return Transaction(&conn);
}

Result<Transaction> Transaction::begin_unless_open(Connection& conn, Kind kind) {
  if (conn.in_transaction()) return Transaction(nullptr);
  return begin(conn, kind);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  if (!conn_) return {};
  auto done = run_kept(*conn_, "COMMIT");
  if (!done) {
    rollback();
    return done;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  // A failed statement may already have ended the transaction; only roll back what is still open.
  if (conn_->in_transaction()) (void)run_kept(*conn_, "ROLLBACK");
  conn_ = nullptr;
}

}  // namespace vantro::store::sqlite
