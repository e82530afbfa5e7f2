#include "commands/prefs/last_session.hpp"

#include <system_error>

#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/config/app_dirs.hpp"

namespace vantro::desktop {

std::optional<std::filesystem::path> last_session_path() {
  auto dirs = config::AppDirs::resolve();
  if (!dirs) return std::nullopt;
  return dirs->state_dir / "last-session.json";
}

std::optional<LastSession> load_last_session(const std::filesystem::path& path) {
  auto text = common::read_file_if_exists(path);
  if (!text || !*text) return std::nullopt;
  LastSession last;
  codec::RecordReadError error;
  if (!codec::read_json(**text, last, error) || last.session_id.empty()) return std::nullopt;
  return last;
}

std::expected<void, std::string> save_last_session(const std::filesystem::path& path, const LastSession& last) {
  std::error_code ec;
  if (last.session_id.empty()) {
    std::filesystem::remove(path, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  }
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  if (auto written = common::write_file_atomic(path, codec::write_json(last) + "\n"); !written)
    return std::unexpected(written.error().message());
  return {};
}

}  // namespace vantro::desktop
