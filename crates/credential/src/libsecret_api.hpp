#pragma once

#include <libsecret/secret.h>

#include <expected>
#include <string>

namespace vantro::credential {

// The few libsecret and GLib calls the Secret Service backend makes. libsecret brings GLib, GIO and a
// dozen more libraries: they are loaded when a secret is first asked for, never at start-up.
struct LibsecretApi {
  decltype(&::secret_service_get_sync) service_get_sync = nullptr;
  decltype(&::secret_service_search_sync) service_search_sync = nullptr;
  decltype(&::secret_attributes_build) attributes_build = nullptr;
  decltype(&::secret_item_get_locked) item_get_locked = nullptr;
  decltype(&::secret_item_get_secret) item_get_secret = nullptr;
  decltype(&::secret_value_get_text) value_get_text = nullptr;
  decltype(&::secret_value_unref) value_unref = nullptr;
  decltype(&::secret_password_store_sync) password_store_sync = nullptr;
  decltype(&::secret_password_clear_sync) password_clear_sync = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_hash_table_unref) hash_table_unref = nullptr;
  decltype(&::g_list_free_full) list_free_full = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_io_error_quark) io_error_quark = nullptr;
  decltype(&::g_dbus_error_quark) dbus_error_quark = nullptr;
};

// Loaded once per process; the error says which library or symbol is missing.
const std::expected<LibsecretApi, std::string>& libsecret_api();

}  // namespace vantro::credential
