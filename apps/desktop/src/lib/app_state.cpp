// The application state's constructors and the backend record's JSON form.
#include "vantro/desktop/app_state.hpp"

#include <glib.h>

#include "vantro/codec/document.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/desktop/invocation.hpp"
#include "vantro/desktop/remote/remote_engine.hpp"

namespace vantro::desktop {

namespace {

codec::JsonDocument text_or_null(const std::optional<std::string>& text) {
  return text ? codec::JsonDocument(*text) : codec::JsonDocument(nullptr);
}

}  // namespace

std::string backend_info_json(const BackendInfo& info) {
  static constexpr const char* kModes[] = {"local", "remote", "unavailable"};
  auto out = codec::JsonDocument::object({{"mode", kModes[static_cast<int>(info.mode)]},
                                          {"url", text_or_null(info.url)},
                                          {"error", text_or_null(info.error)}});
  if (info.locale) out.insert_or_assign("locale", *info.locale);
  return codec::to_json(out);
}

std::optional<std::string> system_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = g_getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

std::shared_ptr<AppState> AppState::unavailable(BackendInfo backend) {
  auto state = std::make_shared<AppState>();
  backend.mode = BackendMode::unavailable;
  state->backend = std::move(backend);
  auto engine = std::make_shared<engine::Engine>(engine::Engine::not_wired());
  state->hub = engine->hub();
  state->engine = std::move(engine);
  return state;
}

std::shared_ptr<AppState> AppState::local(std::shared_ptr<engine::EngineApi> engine) {
  auto state = std::make_shared<AppState>();
  state->backend = BackendInfo{BackendMode::local, std::nullopt, std::nullopt};
  state->hub = engine->hub();
  state->engine = std::move(engine);
  return state;
}

std::shared_ptr<AppState> AppState::connected(std::shared_ptr<remote::RemoteEngine> engine) {
  auto state = std::make_shared<AppState>();
  state->backend = BackendInfo{BackendMode::remote, engine->base_url(), std::nullopt};
  state->hub = engine->hub();
  state->remote = engine;
  state->engine = std::move(engine);
  return state;
}

BackendInfo current_backend(const AppState& state) {
  if (!state.remote) return state.backend;
  return BackendInfo{BackendMode::remote, state.remote->base_url(), state.remote->last_error()};
}

void grant_path(AppState& state, const std::string& path) {
  std::lock_guard lock(state.granted_mutex);
  state.granted_paths.insert(path);
}

bool is_granted(AppState& state, const std::string& path) {
  std::lock_guard lock(state.granted_mutex);
  return state.granted_paths.contains(path);
}

}  // namespace vantro::desktop
