#pragma once
// A folder of one call under the system's temporary folder, removed with its content when dropped.

#include <expected>
#include <filesystem>

#include "vantro/tool_api/tool_error.hpp"

namespace vantro::media {

class TempFolder {
 public:
  [[nodiscard]] static std::expected<TempFolder, tool_api::ToolError> create();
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

}  // namespace vantro::media
