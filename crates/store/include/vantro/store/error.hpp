#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "vantro/codec/error.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/objects/object_error.hpp"
#include "vantro/store/sqlite.hpp"

namespace vantro::store {

// The one error of every store operation.
struct StoreError {
  struct Sqlite {
    sqlite::SqliteError error;
  };
  struct NoSuchSession {
    common::SessionId session_id;
  };
  struct NotFound {
    std::string kind;
    std::string id;
  };
  struct Corrupt {
    std::string message;
  };
  struct Json {
    codec::RecordReadError error;
  };
  struct Object {
    objects::ObjectError error;
  };

  std::variant<Sqlite, NoSuchSession, NotFound, Corrupt, Json, Object> value;

  static StoreError sqlite(sqlite::SqliteError e) { return {Sqlite{std::move(e)}}; }
  static StoreError no_such_session(common::SessionId id) { return {NoSuchSession{id}}; }
  static StoreError not_found(std::string kind, std::string id) { return {NotFound{std::move(kind), std::move(id)}}; }
  static StoreError corrupt(std::string message) { return {Corrupt{std::move(message)}}; }
  static StoreError json(codec::RecordReadError e) { return {Json{std::move(e)}}; }
  static StoreError object(objects::ObjectError e) { return {Object{std::move(e)}}; }

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string message() const;
  // Where the disk was found full (the database file, or where in the object store), for a write that
  // failed on it; none for any other failure.
  std::optional<std::string> full_disk_path() const;
  // Debug form: the variant's name and fields.
  std::string debug() const;
};

}  // namespace vantro::store
