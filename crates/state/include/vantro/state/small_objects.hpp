#pragma once
// The engine's object store: content of up to kSmallObjectBytes goes into state.db's `small_object` table, the
// rest into the file store under it. A small object's row is a commit like any other: it is as durable as the
// rows that name it (the WAL keeps commits in order, so a row that names it never outlives it), and the sync
// that makes a round durable covers both, instead of a file's sync and its folder's on every put.
// Reads, listings and removals look in both places, so objects stored as files earlier keep working.

#include <cstddef>
#include <memory>

#include "vantro/objects/object_store.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::state {

inline constexpr std::size_t kSmallObjectBytes = 8192;

class SmallObjectStore final : public objects::ObjectStore {
 public:
  SmallObjectStore(StateDb db, std::shared_ptr<const objects::ObjectStore> files);

  objects::ObjectAlgo algo() const override { return files_->algo(); }
  bool opens_on_any_thread() const override { return true; }
  std::expected<objects::ObjectId, objects::ObjectError> put(std::string_view bytes) const override;
  std::expected<objects::ObjectId, objects::ObjectError> put_stream(const std::filesystem::path& path) const override;
  std::expected<std::unique_ptr<objects::ObjectReader>, objects::ObjectError> open(
      const objects::ObjectId& id) const override;
  std::expected<bool, objects::ObjectError> exists(const objects::ObjectId& id) const override;
  std::expected<std::uint64_t, objects::ObjectError> size(const objects::ObjectId& id) const override;
  std::expected<void, objects::ObjectError> list(const objects::ObjectVisitor& visit) const override;
  std::expected<bool, objects::ObjectError> remove(const objects::ObjectId& id) const override;
  std::expected<objects::AgedRemoval, objects::ObjectError> remove_if_older(
      const objects::ObjectId& id, std::chrono::system_clock::time_point cutoff) const override;
  std::expected<std::uint64_t, objects::ObjectError> remove_stale_temporaries(
      std::chrono::system_clock::time_point cutoff) const override;

 private:
  struct Reader;
  StateDb db_;
  std::shared_ptr<const objects::ObjectStore> files_;
  std::shared_ptr<Reader> reader_;
};

}  // namespace vantro::state
