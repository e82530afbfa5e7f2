#include <cstdlib>
#include <filesystem>

#include "libsecret_api.hpp"
#include "vantro/credential/secret_backend.hpp"

namespace vantro::credential {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.vantro.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

constexpr const char* kService = "vantro";

// No session bus at all: asking libsecret would try to autolaunch one.
bool session_bus_reachable() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Nobody answering on the bus is "no store"; anything the store itself says (locked, refused) is a failure.
BackendError to_backend_error(const LibsecretApi& api, GError* error) {
  BackendError out;
  out.message = error && error->message ? error->message : "unknown Secret Service failure";
  bool unavailable = false;
  if (error) {
    if (error->domain == api.io_error_quark()) {
      unavailable = true;
    } else if (error->domain == api.dbus_error_quark()) {
      switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY: unavailable = true; break;
        default: break;
      }
    }
    api.error_free(error);
  }
  out.kind = unavailable ? BackendError::Kind::Unavailable : BackendError::Kind::Failure;
  return out;
}

BackendError no_bus() { return {BackendError::Kind::Unavailable, "no D-Bus session bus"}; }

// The bus first: without one there is no reason to load libsecret at all.
std::expected<const LibsecretApi*, BackendError> reachable_api() {
  if (!session_bus_reachable()) return std::unexpected(no_bus());
  const auto& api = libsecret_api();
  if (!api) return std::unexpected(BackendError{BackendError::Kind::Unavailable, api.error()});
  return &*api;
}

class SecretServiceBackend final : public SecretBackend {
 public:
  // A plain lookup reads a locked collection whose unlock prompt fails as "no entry". Searching all
  // items tells a locked entry apart, so a locked keyring is a failure, never an absent key.
  std::expected<std::optional<std::string>, BackendError> read(std::string_view account) override {
    const auto loaded = reachable_api();
    if (!loaded) return std::unexpected(loaded.error());
    const LibsecretApi& api = **loaded;
    const std::string user(account);
    GError* error = nullptr;
    SecretService* service = api.service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return std::unexpected(to_backend_error(api, error));
    GHashTable* attributes = api.attributes_build(schema(), "service", kService, "user", user.c_str(), nullptr);
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = api.service_search_sync(service, schema(), attributes, flags, nullptr, &error);
    api.hash_table_unref(attributes);
    api.object_unref(service);
    if (error) {
      api.list_free_full(items, api.object_unref);
      return std::unexpected(to_backend_error(api, error));
    }
    std::expected<std::optional<std::string>, BackendError> out = std::optional<std::string>{};
    bool locked = false;
    for (GList* it = items; it != nullptr; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (api.item_get_locked(item)) {
        locked = true;
        continue;
      }
      if (SecretValue* value = api.item_get_secret(item)) {
        if (const gchar* text = api.value_get_text(value)) out = std::optional<std::string>(text);
        api.value_unref(value);
        break;
      }
    }
    api.list_free_full(items, api.object_unref);
    if (locked && !(out && *out))
      return std::unexpected(BackendError{BackendError::Kind::Failure, "the keyring holding the entry is locked"});
    return out;
  }

  std::expected<void, BackendError> write(std::string_view account, std::string_view secret) override {
    const auto loaded = reachable_api();
    if (!loaded) return std::unexpected(loaded.error());
    const LibsecretApi& api = **loaded;
    const std::string user(account);
    const std::string label = "vantro " + user;
    std::string value(secret);
    GError* error = nullptr;
    const gboolean ok = api.password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                nullptr, &error, "service", kService, "user", user.c_str(), nullptr);
    std::fill(value.begin(), value.end(), '\0');
    if (!ok || error) return std::unexpected(to_backend_error(api, error));
    return {};
  }

  std::expected<void, BackendError> erase(std::string_view account) override {
    const auto loaded = reachable_api();
    if (!loaded) return std::unexpected(loaded.error());
    const LibsecretApi& api = **loaded;
    const std::string user(account);
    GError* error = nullptr;
    api.password_clear_sync(schema(), nullptr, &error, "service", kService, "user", user.c_str(), nullptr);
    if (error) return std::unexpected(to_backend_error(api, error));
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretBackend> make_secret_service_backend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace vantro::credential
