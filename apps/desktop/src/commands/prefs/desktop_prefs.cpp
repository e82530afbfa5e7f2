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
namespace detail {

// The daemon section as it was read, written back on one line whatever layout the file's writer uses.
struct DaemonSection {
  codec::JsonDocument value;
};

}  // namespace detail
}  // namespace vantro::desktop

template <>
struct vantro::codec::Codec<vantro::desktop::detail::DaemonSection> {
  using Section = vantro::desktop::detail::DaemonSection;
  static bool read(TextReader& r, Section& v) { return Codec<JsonDocument>::read(r, v.value); }
  template <class N>
  static bool read(const N& n, Section& v, TreeContext& c) {
    return Codec<JsonDocument>::read(n, v.value, c);
  }
  static void write(JsonWriter& w, const Section& v) { w.raw(to_json(v.value)); }
  static bool empty(const Section& v) { return v.value.is_null(); }
};

namespace vantro::desktop {
namespace {

// The whole document: the preferences flattened at its top, then the daemon section when there is one.
// Other top-level keys are skipped, and so not written back.
struct DesktopFile {
  std::string theme = DesktopPrefs{}.theme;
  std::string locale{};
  bool onboardingCompleted = false;  // NOLINT(readability-identifier-naming): the file's own key
  std::optional<detail::DaemonSection> daemon{};

  DesktopPrefs prefs() const { return {theme, locale, onboardingCompleted}; }
};
constexpr auto describe(codec::tag_t<DesktopFile>) {
  using namespace codec;
  using F = DesktopFile;
  return record<F>("DesktopFile", defaulted("theme", &F::theme), defaulted("locale", &F::locale),
                   defaulted("onboardingCompleted", &F::onboardingCompleted), omissible("daemon", &F::daemon))
      .only_objects();
}

// The file parsed, or the parse error's text. An empty document is all defaults.
std::expected<DesktopFile, std::string> parse_file(std::string_view text) {
  using Kind = codec::BufferedValue::Kind;
  auto value = codec::parse_yaml(text);
  if (!value) return std::unexpected(value.error().message());
  DesktopFile file;
  if (value->kind() == Kind::Unit || value->kind() == Kind::None) return file;
  codec::RecordReadError error;
  if (!codec::read_tree(*value, file, error)) return std::unexpected(error.message());
  return file;
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

// The file a save replaces: where a link (a file kept with the user's other settings, say) points, so that
// the new text reaches that file and the link stays; the path itself when it is no link or a broken one.
std::filesystem::path save_target(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  return ec ? path : target;
}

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
  return file->prefs();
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
  // A key written with no value (`certificate_sha256:` in YAML) is null: no pins, as when it is left out.
  auto& section = file->daemon->value;
  if (const auto* pins = section.is_object() ? section.find("certificate_sha256") : nullptr; pins && pins->is_null())
    section.erase("certificate_sha256");
  if (!codec::read_tree(section, daemon, error)) {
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
  DesktopFile file{prefs.theme, prefs.locale, prefs.onboardingCompleted};
  if (*text) {
    auto old = parse_file(**text);
    if (!old) return std::unexpected(path_text(path) + " 无效：" + old.error());
    file.daemon = std::move(old->daemon);
  }
  std::string out = codec::write_json_pretty(file);
  out.push_back('\n');
  if (auto written = common::write_file_atomic(save_target(path), out); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

}  // namespace vantro::desktop
