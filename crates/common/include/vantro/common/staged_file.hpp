#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "vantro/common/atomic_file.hpp"

namespace vantro::common {

// A new file written whole and synced under a temporary name beside its target, named later by place():
// the writing may run on a thread of its own while its caller decides whether the file should appear at
// all. Dropped unplaced, the temporary file goes with it (a killed process leaves it for
// remove_stale_atomic_temp, its writer's lock gone).
class StagedFile {
 public:
  [[nodiscard]] static std::expected<StagedFile, FileError> write(const std::filesystem::path& target,
                                                                  std::string_view bytes,
                                                                  const AtomicWriteOptions& options = {});
  StagedFile(StagedFile&&) noexcept;
  StagedFile& operator=(StagedFile&&) noexcept;
  ~StagedFile();

  // Gives the file the target's name unless something has it (then false, the entry left alone), the folder's
  // entries synced; done once.
  [[nodiscard]] std::expected<bool, FileError> place();
  // place() in two steps, for a caller with work to do while the folder syncs: link() gives the name (false as
  // above, and nothing is left to sync), sync_folder() then syncs the folder's entries; the temporary name goes
  // after that.
  [[nodiscard]] std::expected<bool, FileError> link();
  [[nodiscard]] std::expected<void, FileError> sync_folder();

  struct Held;

 private:
  explicit StagedFile(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace vantro::common
