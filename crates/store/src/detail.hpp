#pragma once
// Private helpers of the store: inside a store operation a failure is thrown as `Failure` and caught once
// at the operation's edge by `guard`, so the statements read straight. Nothing thrown leaves the component.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vantro/common/id_parse_error.hpp"
#include "vantro/store/error.hpp"
#include "vantro/store/sqlite.hpp"
#include "vantro/store/timestamp.hpp"

namespace vantro::store::detail {

struct Failure {
  StoreError error;
};

[[noreturn]] inline void raise(StoreError e) { throw Failure{std::move(e)}; }

// An optional id as its column text.
template <class Id>
std::optional<std::string> id_text(const std::optional<Id>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

template <class T>
T must(sqlite::Result<T> r) {
  if (!r) raise(StoreError::sqlite(std::move(r.error())));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

template <class T>
T must(std::expected<T, StoreError> r) {
  if (!r) raise(std::move(r.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

template <class F>
auto guard(F&& body) -> std::expected<std::invoke_result_t<F>, StoreError> {
  using T = std::invoke_result_t<F>;
  try {
    if constexpr (std::is_void_v<T>) {
      body();
      return {};
    } else {
      return body();
    }
  } catch (Failure& f) {
    return std::unexpected(std::move(f.error));
  }
}

// A cached statement whose failures throw.
class Query {
 public:
  Query(sqlite::Connection& conn, std::string_view sql) : stmt_(must(conn.prepare_cached(sql))) {}

  template <class T>
  Query& bind(const char* name, const T& value) {
    must(stmt_->bind(name, value));
    return *this;
  }
  Query& bind_flag(const char* name, bool value) { return bind(name, std::int64_t{value ? 1 : 0}); }
  Query& bind_time(const char* name, Timestamp t) { return bind(name, format_timestamp(t)); }

  bool step() { return must(stmt_->step()); }
  std::int64_t execute() { return must(stmt_->execute()); }
  sqlite::Statement& stmt() { return *stmt_; }

 private:
  sqlite::CachedStatement stmt_;
};

// Reads the current row of a statement; conversion failures throw as the Sqlite variant.
class Row {
 public:
  explicit Row(const sqlite::Statement& stmt) : stmt_(stmt) {}

  int index(std::string_view name) const { return must(stmt_.index_of(name)); }

  std::string text(std::string_view name) const { return std::string(must(stmt_.text(name))); }
  std::string text(int i) const { return std::string(must(stmt_.text(i))); }
  std::optional<std::string> opt_text(std::string_view name) const { return opt(must(stmt_.optional_text(name))); }
  std::optional<std::string> opt_text(int i) const { return opt(must(stmt_.optional_text(i))); }
  std::int64_t i64(std::string_view name) const { return must(stmt_.int64(name)); }
  std::int64_t i64(int i) const { return must(stmt_.int64(i)); }
  std::optional<std::int64_t> opt_i64(std::string_view name) const { return must(stmt_.optional_int64(name)); }
  std::int32_t i32(std::string_view name) const { return must(stmt_.int32(name)); }
  bool flag(std::string_view name) const { return i64(name) != 0; }
  bool flag(int i) const { return i64(i) != 0; }

  Timestamp time(std::string_view name) const { return time_at(index(name)); }
  Timestamp time_at(int i) const {
    auto raw = must(stmt_.text(i));
    auto t = parse_timestamp(raw);
    if (!t) conversion(i, "invalid timestamp \"" + std::string(raw) + "\"");
    return *t;
  }
  std::optional<Timestamp> opt_time(std::string_view name) const {
    int i = index(name);
    if (stmt_.is_null(i)) return std::nullopt;
    return time_at(i);
  }

  template <class Id>
  Id id(std::string_view name) const {
    return id_at<Id>(index(name));
  }
  template <class Id>
  Id id_at(int i) const {
    auto raw = must(stmt_.text(i));
    auto parsed = Id::from_str(raw);
    if (!parsed) conversion(i, parsed.error().message());
    return *parsed;
  }
  template <class Id>
  std::optional<Id> opt_id(std::string_view name) const {
    int i = index(name);
    if (stmt_.is_null(i)) return std::nullopt;
    return id_at<Id>(i);
  }

  // An enumeration stored as text; an unknown text fails with IdParseError naming `kind`.
  template <class E, std::size_t N>
  E enum_at(int i, std::string_view kind, const std::array<std::string_view, N>& texts) const {
    auto raw = must(stmt_.text(i));
    for (std::size_t k = 0; k < N; ++k)
      if (texts[k] == raw) return static_cast<E>(k);
    conversion(i, common::IdParseError{std::string(kind), std::string(raw)}.message());
  }

  // A stored value no valid row holds, reported as a conversion failure of column i.
  [[noreturn]] void conversion(int i, std::string_view detail) const {
    raise(StoreError::sqlite(sqlite::conversion_failure(i, stmt_.column_name(i), detail)));
  }

  const sqlite::Statement& stmt() const { return stmt_; }

 private:
  static std::optional<std::string> opt(std::optional<std::string_view> v) {
    if (!v) return std::nullopt;
    return std::string(*v);
  }
  const sqlite::Statement& stmt_;
};

// An identifier column that repeats from row to row (the session, the turn, the round) is parsed once per run of
// equal texts.
template <class Id>
struct IdMemo {
  std::string text;
  Id id{};
  const Id& get(const Row& r, int col) {
    auto raw = must(r.stmt().text(col));
    if (raw != text || text.empty()) {
      id = r.id_at<Id>(col);
      text.assign(raw);
    }
    return id;
  }
};

}  // namespace vantro::store::detail
