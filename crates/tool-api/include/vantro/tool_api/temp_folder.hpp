#pragma once
// A folder of one call under the system's temporary folder that only this process can enter (mode 0700),
// so that no other call or user can plant, read or replace what the call writes there; it is removed with
// its content when dropped.

#include <expected>
#include <filesystem>
#include <string_view>

#include "vantro/tool_api/tool_error.hpp"

namespace vantro::tool_api {

class TempFolder {
 public:
  // Named `prefix` and six random characters.
  [[nodiscard]] static std::expected<TempFolder, ToolError> create(std::string_view prefix);
  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace vantro::tool_api
