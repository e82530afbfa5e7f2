// The update commands: texts, event order and the one-install-at-a-time guard.
#include "update_commands.hpp"

#include <filesystem>

#include "updater.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/attachments.hpp"
#include "vantro/desktop/invocation.hpp"
#include "vantro/desktop/shell.hpp"

namespace vantro::desktop {
namespace {

codec::JsonDocument optional_text(const std::optional<std::string>& text) {
  return text ? codec::JsonDocument(*text) : codec::JsonDocument(nullptr);
}
codec::JsonDocument optional_number(std::optional<std::uint64_t> n) {
  return n ? codec::JsonDocument(static_cast<unsigned long long>(*n)) : codec::JsonDocument(nullptr);
}

codec::JsonDocument update_document(const UpdateInfo& u) {
  return codec::JsonDocument::object({{"currentVersion", u.current_version},
                                      {"version", u.version},
                                      {"date", optional_text(u.date)},
                                      {"body", optional_text(u.body)},
                                      {"forced", false},
                                      {"forceReason", nullptr}});
}

void push_event(Shell& shell, std::uint64_t channel, std::string_view event, codec::JsonDocument data) {
  shell.push(channel, codec::to_json(codec::JsonDocument::object({{"event", event}, {"data", std::move(data)}})));
}

std::expected<Updater, std::string> updater_of(const AppState& state) {
  auto updater = Updater::build(state.updater, VANTRO_DESKTOP_VERSION);
  if (!updater) return std::unexpected("更新器不可用：" + updater.error());
  return updater;
}

// The downloaded file's name: the URL's last segment made safe.
std::string file_name_of(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last.empty() ? "vantro-update" : safe_paste_name(last);
}

// Keeps the verified file where the user can find it and shows it: what launching the installer is here.
std::expected<void, std::string> save_and_show_update(Shell& shell, const std::string& url, std::string_view bytes) {
  auto dirs = config::AppDirs::resolve();
  if (!dirs) return std::unexpected(dirs.error().message());
  const auto folder = dirs->cache_dir / "updates";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("建不了 " + folder.string() + "：" + ec.message());
  const auto target = folder / file_name_of(url);
  if (auto written = common::write_file_atomic(target, bytes); !written)
    return std::unexpected(written.error().message());
  return shell.show_file(target);
}

}  // namespace

std::expected<std::string, std::string> desktop_update_check(const AppState& state) {
  auto updater = updater_of(state);
  if (!updater) return std::unexpected(updater.error());
  auto found = updater->check();
  if (!found) return std::unexpected("检查更新失败：" + found.error());
  const std::string current = *found ? (*found)->current_version : std::string(VANTRO_DESKTOP_VERSION);
  return codec::to_json(
      codec::JsonDocument::object({{"currentVersion", current},
                                   {"available", found->has_value()},
                                   {"update", *found ? update_document(**found) : codec::JsonDocument(nullptr)}}));
}

std::expected<void, std::string> desktop_update_install(AppState& state, Shell& shell, std::uint64_t channel) {
  if (state.update_installing.exchange(true)) return std::unexpected(std::string("更新安装失败：已有一个更新正在安装"));
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{state.update_installing};

  auto updater = updater_of(state);
  if (!updater) return std::unexpected(updater.error());
  auto found = updater->check();
  if (!found) return std::unexpected("检查更新失败：" + found.error());
  if (!*found) return std::unexpected(std::string("没有可安装的更新"));
  const UpdateInfo& update = **found;

  std::uint64_t downloaded = 0;
  bool started = false;
  auto bytes = updater->download(
      update,
      [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
        downloaded += piece;
        if (!std::exchange(started, true))
          push_event(shell, channel, "Started",
                     codec::JsonDocument::object({{"contentLength", optional_number(total)}}));
        push_event(shell, channel, "Progress",
                   codec::JsonDocument::object({{"chunkLength", static_cast<unsigned long long>(piece)},
                                                {"downloaded", static_cast<unsigned long long>(downloaded)},
                                                {"contentLength", optional_number(total)}}));
      },
      [&] { shell.push(channel, R"({"event":"Finished"})"); });
  if (!bytes) return std::unexpected("更新安装失败：" + bytes.error());
  if (auto verified = updater->verify(update, *bytes); !verified) {
    return std::unexpected("更新安装失败：" + verified.error());
  }
  if (auto shown = save_and_show_update(shell, update.url, *bytes); !shown)
    return std::unexpected("更新安装失败：" + shown.error());
  return {};
}

}  // namespace vantro::desktop
