// desktop.yaml: reading it leniently for the page, strictly for start-up, and saving it atomically.
// The file is written as JSON, which every YAML reader reads as the same values.
#include "vantro/desktop/desktop_prefs.hpp"

#include <system_error>

#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/telemetry/logging.hpp"
#include "lib/log_target.hpp"

namespace vantro::desktop {
namespace {

struct DesktopFile {
  DesktopPrefs prefs;
  std::optional<codec::JsonDocument> daemon;  // absent or null: no daemon section
};

// The file parsed, or the parse error's text. An empty document is all defaults.
std::expected<DesktopFile, std::string> parse_file(std::string_view text) {
  using Kind = codec::BufferedValue::Kind;
  auto value = codec::parse_yaml(text);
  if (!value) return std::unexpected(value.error().message());
  DesktopFile file;
  if (value->kind() == Kind::Unit || value->kind() == Kind::None) return file;
  codec::RecordReadError error;
  if (!codec::read_tree(*value, file.prefs, error)) return std::unexpected(error.message());
  if (value->kind() != Kind::Map) return file;
  for (std::size_t i = 0; i < value->map_size(); ++i) {
    const auto& key = value->map_key(i);
    const auto& member = value->map_value(i);
    if (key.kind() != Kind::String || key.text() != "daemon") continue;
    if (member.kind() == Kind::Unit || member.kind() == Kind::None) continue;
    codec::JsonDocument daemon;
    if (!codec::read_tree(member, daemon, error)) return std::unexpected(error.message());
    file.daemon = std::move(daemon);
  }
  return file;
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace

std::optional<std::filesystem::path> prefs_path() {
  auto dirs = config::AppDirs::resolve();
  if (!dirs) return std::nullopt;
  return dirs->config_dir / "desktop.yaml";
}

DesktopPrefs load_prefs(const std::filesystem::path& path) {
  auto text = common::read_file_if_exists(path);
  if (!text) {
    telemetry::log(telemetry::Level::warn, kLogTarget, "desktop prefs failed to read; using defaults",
                   {{"path", path_text(path)}, {"err", text.error().message()}});
    return {};
  }
  if (!*text) return {};
  auto file = parse_file(**text);
  if (!file) {
    telemetry::log(telemetry::Level::warn, kLogTarget, "desktop prefs failed to parse; using defaults",
                   {{"path", path_text(path)}});
    return {};
  }
  return file->prefs;
}

DesktopPrefs load_prefs() {
  auto path = prefs_path();
  return path ? load_prefs(*path) : DesktopPrefs{};
}

std::expected<std::optional<DaemonPrefs>, std::string> load_daemon_prefs(const std::filesystem::path& path) {
  auto text = common::read_file_if_exists(path);
  if (!text) return std::unexpected("读取 " + path_text(path) + " 失败：" + text.error().code.message());
  if (!*text) return std::optional<DaemonPrefs>{};
  auto file = parse_file(**text);
  if (!file) return std::unexpected(path_text(path) + " 无效：" + file.error());
  if (!file->daemon) return std::optional<DaemonPrefs>{};
  DaemonPrefs daemon;
  codec::RecordReadError error;
  if (!codec::read_tree(*file->daemon, daemon, error)) {
    return std::unexpected("desktop.yaml 的 daemon 配置无效：" + error.text());
  }
  return std::optional<DaemonPrefs>{std::move(daemon)};
}

std::expected<void, std::string> save_prefs(const std::filesystem::path& path, const DesktopPrefs& prefs) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // A file that cannot be read or parsed may still hold a daemon section the user wrote by hand.
  auto text = common::read_file_if_exists(path);
  if (!text) return std::unexpected("读取 " + path_text(path) + " 失败：" + text.error().code.message());
  std::optional<codec::JsonDocument> daemon;
  if (*text) {
    auto file = parse_file(**text);
    if (!file) return std::unexpected(path_text(path) + " 无效：" + file.error());
    daemon = std::move(file->daemon);
  }
  std::string out = codec::write_json_pretty(prefs);
  if (daemon) {
    out.pop_back();  // the closing brace
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    out.append(",\n  \"daemon\": ").append(codec::to_json(*daemon)).append("\n}");
  }
  out.push_back('\n');
  if (auto written = common::write_file_atomic(path, out); !written) return std::unexpected(written.error().message());
  return {};
}

}  // namespace vantro::desktop
