#pragma once
// Several files of the configuration folder rewritten as one change: after a crash at any point a
// reader finds either every old text or every new one. Each change happens under the folder's lock,
// which other processes' writers take as well.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "vantro/common/unique_fd.hpp"
#include "vantro/config/config_error.hpp"
#include "vantro/config/write_config.hpp"

namespace vantro::config {

// The exclusive lock on the configuration folder, held until destroyed. Taking it first finishes a
// change that a killed process left half done.
class ConfigFolderLock {
 public:
  [[nodiscard]] static std::expected<ConfigFolderLock, ConfigError> take(const std::filesystem::path& folder);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  ConfigFolderLock(std::filesystem::path folder, common::UniqueFd fd)
      : folder_(std::move(folder)), fd_(std::move(fd)) {}
  std::filesystem::path folder_;
  common::UniqueFd fd_;
};

// File name in the folder -> its key changes (as write_config_yaml applies them). Every file's new text is
// computed and stored beside it first; only then are they all put in place. `between_renames` runs after
// each file but the last is in place (a crash there is what the journal repairs); tests use it.
[[nodiscard]] std::expected<void, ConfigError> write_config_files(const ConfigFolderLock& lock,
                                                                  const std::map<std::string, ConfigChanges>& files,
                                                                  const std::function<void()>& between_renames = {});

// Completes the change a killed writer had committed, or drops the one it had only prepared. Needs the lock.
[[nodiscard]] std::expected<void, ConfigError> finish_config_writes(const ConfigFolderLock& lock);

}  // namespace vantro::config
