// The local commands: application facts, window actions, links, preferences and appearance, subscriptions,
// pickers, attachments, pastes and updates.
#include "local_commands.hpp"

#include <glib.h>

#include <array>
#include <map>
#include <string_view>

#include "commands/prefs/last_session.hpp"
#include "lib/args.hpp"
#include "stream/subscriptions.hpp"
#include "update/update_commands.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/attachments.hpp"
#include "vantro/desktop/desktop_prefs.hpp"
#include "vantro/desktop/remote/remote_engine.hpp"
#include "vantro/desktop/shell.hpp"

namespace vantro::desktop {

// The page's channel argument, {"__channel": id}.
struct ChannelRef {
  std::uint64_t channel = 0;
};
constexpr auto describe(codec::tag_t<ChannelRef>) {
  return codec::record<ChannelRef>("Channel", codec::required("__channel", &ChannelRef::channel));
}
constexpr auto describe(codec::tag_t<PickFileFilter>) {
  using namespace codec;
  return record<PickFileFilter>("PickFileFilter", required("name", &PickFileFilter::name),
                                defaulted("extensions", &PickFileFilter::extensions));
}
constexpr auto describe(codec::tag_t<PickFilesRequest>) {
  using namespace codec;
  using R = PickFilesRequest;
  return record<R>("PickFilesRequest", defaulted("multiple", &R::multiple), defaulted("directory", &R::directory),
                   defaulted("filters", &R::filters));
}

namespace {

using Handler = void (*)(const std::shared_ptr<AppState>&, Shell&, Invocation&);

void reply(Invocation& call, std::expected<std::string, std::string> result) {
  if (result) {
    call.answer(true, std::move(*result));
  } else {
    call.answer(false, json_string(result.error()));
  }
}
void reply_done(Invocation& call, std::expected<void, std::string> result) {
  reply(call, result ? std::expected<std::string, std::string>("null") : std::unexpected(result.error()));
}

// Reads the keys in order; the first failure answers the invocation and the body is not called.
template <class... T, std::size_t... I, class Body>
void with_args_at(Invocation& call, const std::array<std::string_view, sizeof...(T)>& keys, Body& body,
                  std::index_sequence<I...>) {
  std::tuple<std::optional<T>...> values;
  std::string failure;
  const bool read = ([&] {
    auto value = read_arg<T>(call, keys[I]);
    if (!value) {
      failure = std::move(value.error());
      return false;
    }
    std::get<I>(values).emplace(std::move(*value));
    return true;
  }() && ...);
  if (!read) return call.answer(false, json_string(failure));
  body(std::move(*std::get<I>(values))...);
}
template <class... T, class Body>
void with_args(Invocation& call, const std::array<std::string_view, sizeof...(T)>& keys, Body body) {
  with_args_at<T...>(call, keys, body, std::index_sequence_for<T...>{});
}

std::string prefs_json(const DesktopPrefs& prefs) { return codec::write_json(prefs); }

std::expected<void, std::string> open_url(Shell& shell, const std::string& url) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    std::string text = "不是合法 URL：";
    text.append(error->message);
    g_error_free(error);
    return std::unexpected(text);
  }
  const std::string scheme = g_uri_get_scheme(uri);
  // The parsed and serialised form is what leaves the program, so nothing the parser did not see is opened.
  gchar* serialised = g_uri_to_string(uri);
  const std::string target = serialised;
  g_free(serialised);
  g_uri_unref(uri);
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    return std::unexpected("不允许打开的协议：" + scheme);
  }
  if (auto opened = shell.open_uri(target); !opened) return std::unexpected("打开失败：" + opened.error());
  return {};
}

std::optional<std::string> unavailable_text(const AppState& state) {
  if (state.backend.mode != BackendMode::unavailable) return std::nullopt;
  return state.backend.error.value_or("engine 当前不可用");
}

void grant(AppState& state, const PickedFile& file) { grant_path(state, file.path); }

// Attachments come only from paths the user chose or pasted in this window: a script in the page cannot
// name any other file for the engine to read.
std::expected<std::string, std::string> prepare(AppState& state, const std::vector<PickedFile>& files) {
  if (!state.remote) {
    if (auto unavailable = unavailable_text(state)) return std::unexpected(*unavailable);
  }
  {
    std::lock_guard lock(state.granted_mutex);
    for (const auto& file : files) {
      if (!state.granted_paths.contains(file.path)) {
        return std::unexpected("附件只能来自在本窗口中选择或粘贴的文件：" + file.path);
      }
    }
  }
  // Each attachment's record is already written by the codec and goes in as it is.
  std::string out;
  codec::JsonWriter w(out);
  w.begin_array();
  for (const auto& file : files) {
    if (!state.remote) {
      w.raw(prepared_attachment_json(file));
      continue;
    }
    auto uploaded = state.remote->upload_file(file.path);
    if (!uploaded) return std::unexpected(uploaded.error());
    w.raw(uploaded_attachment_json(file, uploaded->object_id, uploaded->bytes));
  }
  w.end_array();
  return out;
}

std::expected<std::filesystem::path, std::string> pastes_folder() {
  auto dirs = config::AppDirs::resolve();
  if (!dirs) return std::unexpected(dirs.error().message());
  return dirs->data_dir / "pastes";
}

std::expected<std::string, std::string> decoded_paste(const std::string& data) {
  auto bytes = decode_paste(data);
  if (!bytes) return std::unexpected("粘贴内容不是合法 base64：" + bytes.error());
  return bytes;
}

std::expected<PickedFile, std::string> store_paste_bytes(AppState& state, const std::string& name,
                                                         const std::string& bytes) {
  auto folder = pastes_folder();
  if (!folder) return std::unexpected(folder.error());
  auto file = save_pasted_bytes(*folder, name, bytes);
  if (file) grant(state, *file);
  return file;
}

std::expected<PickedFile, std::string> store_paste(AppState& state, const std::string& name, const std::string& data) {
  auto bytes = decoded_paste(data);
  if (!bytes) return std::unexpected(bytes.error());
  return store_paste_bytes(state, name, *bytes);
}

void pick(const std::shared_ptr<AppState>& state, Shell& shell, Invocation& call, bool attachments) {
  with_args<PickFilesRequest>(call, {"request"}, [&](PickFilesRequest request) {
    if (attachments && request.directory) return reply(call, std::unexpected(std::string("附件选择不支持目录")));
    shell.pick(request, [state, &shell, call, attachments](std::vector<std::filesystem::path> paths) mutable {
      std::vector<PickedFile> files;
      for (const auto& path : paths) {
        files.push_back(picked_file_from_path(path));
        grant(*state, files.back());
      }
      // The dialog answers on the window thread; reading and uploading the files is no work for it.
      if (attachments) {
        return shell.spawn_long([state, call = std::move(call), files = std::move(files)]() mutable {
          reply(call, prepare(*state, files));
        });
      }
      std::string out = "[";
      for (const auto& file : files) out.append(out.size() > 1 ? "," : "").append(picked_file_json(file));
      call.answer(true, out + "]");
    });
  });
}

using HandlerTable = std::map<std::string_view, Handler>;

// The program, its window, its preferences and its updater.
void add_app_handlers(HandlerTable& table) {
  table.insert({
      {"desktop_app_info",
       [](const auto&, Shell&, Invocation& call) {
         call.answer(true, R"({"version":")" VANTRO_DESKTOP_VERSION R"("})");
       }},
      {"desktop_platform", [](const auto&, Shell&, Invocation& call) { call.answer(true, R"("linux")"); }},
      {"desktop_backend_info",
       [](const auto& state, Shell&, Invocation& call) {
         BackendInfo info = current_backend(*state);
         info.locale = system_locale();
         call.answer(true, backend_info_json(info));
       }},
      {"window_start_dragging",
       [](const auto&, Shell& shell, Invocation& call) { reply_done(call, shell.start_dragging()); }},
      {"window_toggle_maximize",
       [](const auto&, Shell& shell, Invocation& call) { reply_done(call, shell.toggle_maximize()); }},
      {"open_url",
       [](const auto&, Shell& shell, Invocation& call) {
         with_args<std::string>(call, {"url"}, [&](std::string url) { reply_done(call, open_url(shell, url)); });
       }},
      {"desktop_prefs", [](const auto&, Shell&, Invocation& call) { call.answer(true, prefs_json(load_prefs())); }},
      {"save_desktop_prefs",
       [](const auto&, Shell&, Invocation& call) {
         with_args<DesktopPrefs>(call, {"prefs"}, [&](DesktopPrefs prefs) {
           auto path = prefs_path();
           if (!path) return reply(call, std::unexpected(std::string("could not determine the config directory")));
           reply_done(call, save_prefs(*path, prefs));
         });
       }},
      {"desktop_last_session",
       [](const auto&, Shell&, Invocation& call) {
         auto path = last_session_path();
         auto last = path ? load_last_session(*path) : std::nullopt;
         call.answer(true, last ? codec::write_json(*last) : std::string("null"));
       }},
      {"save_desktop_last_session",
       [](const auto&, Shell&, Invocation& call) {
         with_args<std::string, std::string>(
             call, {"workspaceId", "sessionId"}, [&](std::string workspace, std::string session) {
               auto path = last_session_path();
               if (!path) return reply(call, std::unexpected(std::string("could not determine the state directory")));
               reply_done(call, save_last_session(*path, {std::move(workspace), std::move(session)}));
             });
       }},
      {"desktop_window_theme",
       [](const auto&, Shell& shell, Invocation& call) {
         with_args<std::string>(call, {"appearance"}, [&](std::string text) {
           static const std::map<std::string, Appearance, std::less<>> kNames{
               {"light", Appearance::light}, {"dark", Appearance::dark}, {"system", Appearance::system}};
           auto found = kNames.find(text);
           if (found == kNames.end()) {
             return reply(call, std::unexpected("appearance 只能是 dark / light / system，收到 " + text));
           }
           reply_done(call, shell.apply_appearance(found->second));
         });
       }},
      {"desktop_update_check",
       [](const auto& state, Shell&, Invocation& call) { reply(call, desktop_update_check(*state)); }},
      {"desktop_update_install",
       [](const auto& state, Shell& shell, Invocation& call) {
         with_args<ChannelRef>(call, {"onEvent"}, [&](ChannelRef channel) {
           reply_done(call, desktop_update_install(*state, shell, channel.channel));
         });
       }},
  });
}

// The page's subscriptions to the engine's turns and notices.
void add_subscription_handlers(HandlerTable& table) {
  table.insert({
      {"subscribe_turns",
       [](const auto& state, Shell& shell, Invocation& call) {
         with_args<std::string, std::string, ChannelRef>(call, {"subscriptionId", "sessionId", "onEvent"},
                                                         [&](std::string id, std::string session, ChannelRef channel) {
                                                           auto subscribed = subscribe_turns(*state, shell, id, session,
                                                                                             channel.channel);
                                                           if (!subscribed)
                                                             return reply(call, std::unexpected(subscribed.error()));
                                                           call.answer(true, "null");
                                                         });
       }},
      {"subscribe_notices",
       [](const auto& state, Shell& shell, Invocation& call) {
         with_args<std::string, ChannelRef>(call, {"subscriptionId", "onEvent"},
                                            [&](std::string id, ChannelRef channel) {
                                              subscribe_notices(*state, shell, id, channel.channel);
                                              call.answer(true, "null");
                                            });
       }},
      {"unsubscribe",
       [](const auto& state, Shell&, Invocation& call) {
         with_args<std::string>(call, {"subscriptionId"}, [&](std::string id) {
           unsubscribe(*state, id);
           call.answer(true, "null");
         });
       }},
  });
}

// Files the user picks, drops or pastes, and their preparation as attachments.
void add_file_handlers(HandlerTable& table) {
  table.insert({
      {"pick_files", [](const auto& state, Shell& shell, Invocation& call) { pick(state, shell, call, false); }},
      {"pick_attachments", [](const auto& state, Shell& shell, Invocation& call) { pick(state, shell, call, true); }},
      {"prepare_attachments",
       [](const auto& state, Shell&, Invocation& call) {
         with_args<std::vector<std::string>>(call, {"paths"}, [&](std::vector<std::string> paths) {
           std::vector<PickedFile> files;
           for (const auto& path : paths) files.push_back(picked_file_from_path(path));
           reply(call, prepare(*state, files));
         });
       }},
      {"save_pasted_file",
       [](const auto& state, Shell&, Invocation& call) {
         with_args<std::string, std::string>(call, {"name", "dataBase64"}, [&](std::string name, std::string data) {
           auto file = store_paste(*state, name, data);
           reply(call, file ? std::expected<std::string, std::string>(picked_file_json(*file))
                            : std::unexpected(file.error()));
         });
       }},
      {"save_pasted_attachment",
       [](const auto& state, Shell&, Invocation& call) {
         with_args<std::string, std::string>(call, {"name", "dataBase64"}, [&](std::string name, std::string data) {
           auto decoded = decoded_paste(data);
           if (!decoded) return reply(call, std::unexpected(decoded.error()));
           if (state->remote) {
             // Sent from memory: nothing of the paste is written on this machine.
             auto uploaded = state->remote->upload_bytes(*decoded);
             if (!uploaded) return reply(call, std::unexpected(uploaded.error()));
             const PickedFile file{name, name, is_image_path(name)};
             return reply(call, uploaded_attachment_json(file, uploaded->object_id, uploaded->bytes));
           }
           if (auto unavailable = unavailable_text(*state)) return reply(call, std::unexpected(*unavailable));
           auto file = store_paste_bytes(*state, name, *decoded);
           reply(call, file ? std::expected<std::string, std::string>(prepared_attachment_json(*file))
                            : std::unexpected(file.error()));
         });
       }},
  });
}

const HandlerTable& handlers() {
  static const HandlerTable table = [] {
    HandlerTable made;
    add_app_handlers(made);
    add_subscription_handlers(made);
    add_file_handlers(made);
    return made;
  }();
  return table;
}

// Commands that may wait (on a file, a dialog or the network) run on the shell's workers; those that send
// or fetch whole files on its long ones.
bool runs_on_worker(std::string_view name) { return name == "subscribe_turns" || name == "desktop_update_check"; }
bool runs_long(std::string_view name) {
  return name == "save_pasted_attachment" || name == "prepare_attachments" || name == "desktop_update_install";
}

}  // namespace

bool run_local(const std::shared_ptr<AppState>& state, Shell& shell, Invocation& call) {
  auto found = handlers().find(call.command);
  if (found == handlers().end()) return false;
  if (runs_on_worker(call.command) || runs_long(call.command)) {
    auto work = [state, &shell, handler = found->second, call = std::move(call)]() mutable {
      handler(state, shell, call);
    };
    runs_long(call.command) ? shell.spawn_long(std::move(work)) : shell.spawn(std::move(work));
  } else {
    found->second(state, shell, call);
  }
  return true;
}

}  // namespace vantro::desktop
