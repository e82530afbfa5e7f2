#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantro/objects/object_error.hpp"
#include "vantro/objects/object_id.hpp"

namespace vantro::objects {

// A sequential reader of one object's content, owned by the caller.
class ObjectReader {
 public:
  virtual ~ObjectReader() = default;
  // Reads up to out.size() bytes; 0 at the end of the content.
  [[nodiscard]] virtual std::expected<std::size_t, ObjectError> read(std::span<char> out) = 0;
  // The content length when known up front, so a whole read can size its buffer once.
  virtual std::optional<std::uint64_t> size_hint() const { return std::nullopt; }
};

// Reads bytes already in memory, as an object kept outside a store is read.
std::unique_ptr<ObjectReader> bytes_reader(std::string bytes);

struct ListedObject {
  ObjectId id;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

using ObjectVisitor = std::function<std::expected<void, ObjectError>(const ListedObject&)>;

// What a removal guarded by the write time did.
enum class AgedRemoval {
  removed,
  kept_fresh,  // written after the cutoff, possibly while the removal ran
  absent,
};

// Content-addressed storage shared between threads (and, for the file-system store, processes).
// Storing content that is already present returns the same identifier.
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;

  virtual ObjectAlgo algo() const = 0;
  // Whether objects may be opened on any thread while the caller's own thread goes on with its work (and its
  // locks): stores that keep handles of their own open on one.
  virtual bool opens_on_any_thread() const { return false; }
  [[nodiscard]] virtual std::expected<ObjectId, ObjectError> put(std::string_view bytes) const = 0;
  // Stores the content of the file at `path`.
  [[nodiscard]] virtual std::expected<ObjectId, ObjectError> put_stream(const std::filesystem::path& path) const = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<ObjectReader>, ObjectError> open(const ObjectId& id) const = 0;
  [[nodiscard]] virtual std::expected<bool, ObjectError> exists(const ObjectId& id) const = 0;
  [[nodiscard]] virtual std::expected<std::uint64_t, ObjectError> size(const ObjectId& id) const = 0;
  // Calls the visitor once per object in no defined order; a visitor error stops the listing.
  [[nodiscard]] virtual std::expected<void, ObjectError> list(const ObjectVisitor& visit) const = 0;
  // True when removed, false when it was not there.
  [[nodiscard]] virtual std::expected<bool, ObjectError> remove(const ObjectId& id) const = 0;
  // Removes the object only when its last write lies at or before `cutoff`, so that a `put` racing the
  // removal keeps it. Stores that keep no write times remove unconditionally.
  [[nodiscard]] virtual std::expected<AgedRemoval, ObjectError> remove_if_older(
      const ObjectId& id, std::chrono::system_clock::time_point cutoff) const;
  // Removes temporary files that an interrupted write left behind, when last written at or before
  // `cutoff` (a write in progress keeps touching its file). Yields how many went; stores without such
  // files remove none.
  [[nodiscard]] virtual std::expected<std::uint64_t, ObjectError> remove_stale_temporaries(
      std::chrono::system_clock::time_point cutoff) const;

  // The whole content: open, then read to the end.
  [[nodiscard]] std::expected<std::string, ObjectError> read(const ObjectId& id) const;
  // AlgoMismatch when the identifier is not of this store's algorithm.
  [[nodiscard]] std::expected<void, ObjectError> check_algo(const ObjectId& id) const;
};

}  // namespace vantro::objects
