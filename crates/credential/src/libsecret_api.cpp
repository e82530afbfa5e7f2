#include "libsecret_api.hpp"

#include "vantro/common/shared_library.hpp"

namespace vantro::credential {
namespace {

std::expected<LibsecretApi, std::string> load() {
  auto library = common::SharedLibrary::open("libsecret-1.so.0");
  if (!library) return std::unexpected(std::move(library.error()));
  LibsecretApi api;
  std::string missing;
  const auto bind = [&](auto& slot, const char* name) {
    if (!library->bind(slot, name) && missing.empty()) missing = name;
  };
  bind(api.service_get_sync, "secret_service_get_sync");
  bind(api.service_search_sync, "secret_service_search_sync");
  bind(api.attributes_build, "secret_attributes_build");
  bind(api.item_get_locked, "secret_item_get_locked");
  bind(api.item_get_secret, "secret_item_get_secret");
  bind(api.value_get_text, "secret_value_get_text");
  bind(api.value_unref, "secret_value_unref");
  bind(api.password_store_sync, "secret_password_store_sync");
  bind(api.password_clear_sync, "secret_password_clear_sync");
  bind(api.error_free, "g_error_free");
  bind(api.hash_table_unref, "g_hash_table_unref");
  bind(api.list_free_full, "g_list_free_full");
  bind(api.object_unref, "g_object_unref");
  bind(api.io_error_quark, "g_io_error_quark");
  bind(api.dbus_error_quark, "g_dbus_error_quark");
  if (!missing.empty()) return std::unexpected("libsecret-1.so.0 has no " + missing);
  return api;
}

}  // namespace

const std::expected<LibsecretApi, std::string>& libsecret_api() {
  static const std::expected<LibsecretApi, std::string> api = load();
  return api;
}

}  // namespace vantro::credential
