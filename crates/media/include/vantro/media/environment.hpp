#pragma once
// Where the media tools find their programs: the managed runtimes of installed extensions first, the
// system's own programs when no runtime provides one.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace vantro::media {

// What the media tools ask of installed extensions. Store failures read as "disabled" or "not installed";
// nothing here fails. Shared by every call, so safe from any thread.
class MediaEnvironment {
 public:
  virtual ~MediaEnvironment() = default;
  // True only when the extension group exists and is enabled.
  virtual bool group_enabled(std::string_view group_id) const = 0;
  // The install folder of an enabled, ready runtime joined with `relative` (plain name components only);
  // whether the file exists is not looked at.
  virtual std::optional<std::filesystem::path> runtime_file(std::string_view runtime_id,
                                                            std::string_view relative) const = 0;
};

// The runtime's "bin/<program>" when it is an existing file, else the system's program of that name on this
// program's PATH, else nothing. Asked afresh on every call.
std::optional<std::filesystem::path> find_media_program(const MediaEnvironment& environment,
                                                        std::string_view runtime_id, std::string_view program);

// The runtime's `relative` file only when it exists (links followed) and is not a folder.
std::optional<std::filesystem::path> find_runtime_file(const MediaEnvironment& environment, std::string_view runtime_id,
                                                       std::string_view relative);

}  // namespace vantro::media
