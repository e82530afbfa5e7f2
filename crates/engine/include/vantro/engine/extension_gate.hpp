#pragma once
// What tools learn of installed extensions, answered from the state database: whether an extension group
// is enabled, where a file of an installed runtime lies, and the program folders of installed extensions
// that the tools' commands find after the system's own programs. Store failures read as "disabled" or
// "not installed"; nothing here fails.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "vantro/media/environment.hpp"
#include "vantro/state/state_db.hpp"

namespace vantro::engine {

class ExtensionGate {
 public:
  virtual ~ExtensionGate() = default;
  // True only for a group row that says enabled.
  virtual bool group_enabled(std::string_view group_id) const = 0;
  // The runtime's install folder joined with `relative`, for an enabled runtime whose install is ready.
  // Nothing for an empty path or one with a root, a drive, "..", or a leading "." component; whether the
  // file exists is not looked at.
  virtual std::optional<std::filesystem::path> runtime_file(std::string_view runtime_id,
                                                            std::string_view relative) const = 0;
};

class ExtensionBinaries {
 public:
  virtual ~ExtensionBinaries() = default;
  // The existing "bin" folders of enabled, ready extensions, in the store's order. The tools append them to
  // the search path of the commands they start, never ahead of it.
  virtual std::vector<std::filesystem::path> extension_bin_dirs() const = 0;
};

// Also what the media tools ask (the same two questions).
class DbExtensionGate final : public ExtensionGate, public ExtensionBinaries, public media::MediaEnvironment {
 public:
  explicit DbExtensionGate(state::StateDb db) : db_(std::move(db)) {}

  bool group_enabled(std::string_view group_id) const override;
  std::optional<std::filesystem::path> runtime_file(std::string_view runtime_id,
                                                    std::string_view relative) const override;
  std::vector<std::filesystem::path> extension_bin_dirs() const override;

 private:
  state::StateDb db_;
};

}  // namespace vantro::engine
