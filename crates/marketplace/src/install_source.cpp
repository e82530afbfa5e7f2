// Reading and writing the install source record.
#include "vantro/marketplace/install_source.hpp"

#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"

namespace vantro::marketplace {

std::string install_time_text(std::chrono::system_clock::time_point at) {
  const auto nanos = std::chrono::time_point_cast<std::chrono::nanoseconds>(at);
  std::string text = codec::format_rfc3339(codec::Timestamp::from_sys(nanos));
  if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

std::expected<void, MarketplaceError> write_install_source(const std::filesystem::path& path,
                                                           const InstallSource& source) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(MarketplaceError::io(path.parent_path(), ec));
  auto written = common::write_file_atomic(path, codec::write_json_pretty(source));
  if (!written) return std::unexpected(MarketplaceError::io(written.error().path, written.error().code));
  return {};
}

std::optional<InstallSource> read_install_source(const std::filesystem::path& path) {
  auto text = common::read_file_if_exists(path);
  if (!text || !*text) return std::nullopt;
  auto record = codec::read_json<InstallSource>(**text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace vantro::marketplace
