#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "vantro/objects/object_store.hpp"

namespace vantro::objects {
namespace detail {
class FanOutLedger;
}

// Objects as plain files named by their SHA-256: <root>/<2 hex>/<62 hex>, temporary files in
// <root>/tmp. Safe across threads and processes without locks: an object appears only through the
// rename of a complete, fsynced file, and a path only ever holds the bytes its name digests.
class FsObjectStore final : public ObjectStore {
 public:
  // Creates <root>/tmp (and the root) when missing.
  [[nodiscard]] static std::expected<FsObjectStore, ObjectError> create(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  ObjectAlgo algo() const override { return ObjectAlgo::Sha256; }
  // Plain files, opened anew each time.
  bool opens_on_any_thread() const override { return true; }
  [[nodiscard]] std::expected<ObjectId, ObjectError> put(std::string_view bytes) const override;
  [[nodiscard]] std::expected<ObjectId, ObjectError> put_stream(const std::filesystem::path& path) const override;
  [[nodiscard]] std::expected<std::unique_ptr<ObjectReader>, ObjectError> open(const ObjectId& id) const override;
  [[nodiscard]] std::expected<bool, ObjectError> exists(const ObjectId& id) const override;
  [[nodiscard]] std::expected<std::uint64_t, ObjectError> size(const ObjectId& id) const override;
  [[nodiscard]] std::expected<void, ObjectError> list(const ObjectVisitor& visit) const override;
  [[nodiscard]] std::expected<bool, ObjectError> remove(const ObjectId& id) const override;
  // An object written after `cutoff` is kept in place, never moved. One older is renamed aside and its write
  // time judged again there: a `put` that refreshed it before the rename puts it back, one after the rename
  // writes it anew. Looks at the object wait out the judgement.
  [[nodiscard]] std::expected<AgedRemoval, ObjectError> remove_if_older(
      const ObjectId& id, std::chrono::system_clock::time_point cutoff) const override;
  // Files in <root>/tmp written at or before `cutoff`. An object a removal renamed aside and never judged
  // (its process died) is put back under its name instead.
  [[nodiscard]] std::expected<std::uint64_t, ObjectError> remove_stale_temporaries(
      std::chrono::system_clock::time_point cutoff) const override;

  std::filesystem::path object_path(const ObjectId& id) const;

 private:
  explicit FsObjectStore(std::filesystem::path root);

  // Syncs a found object's file and its folder unless the ledger knows it durable; false when it went away.
  [[nodiscard]] std::expected<bool, ObjectError> found_durable(const std::filesystem::path& target,
                                                               const std::string& hex) const;
  [[nodiscard]] std::expected<ObjectId, ObjectError> finish_write(const std::filesystem::path& tmp,
                                                                  std::string hex) const;
  [[nodiscard]] std::expected<void, ObjectError> fan_out_durable(const std::filesystem::path& fan_out,
                                                                 std::size_t slot) const;
  [[nodiscard]] std::expected<void, ObjectError> put_back_aside(int tmp_fd, const char* name) const;
  // After a miss, `waited` times already: whether to look again because a removal holds the object aside.
  [[nodiscard]] std::expected<bool, ObjectError> held_aside(const std::string& hex, int waited) const;
  [[nodiscard]] std::expected<void, ObjectError> rename_into_fan_out(const std::filesystem::path& tmp,
                                                                     const std::filesystem::path& target,
                                                                     std::size_t slot) const;

  std::filesystem::path root_;
  // Shared by copies: which fan-out folders and objects are known durable.
  std::shared_ptr<detail::FanOutLedger> ledger_;
};

}  // namespace vantro::objects
