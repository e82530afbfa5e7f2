#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "test_support.hpp"
#include "vantro/credential/secret_backend.hpp"
#include "vantro/credential/secret_vault.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::credential {
namespace {

using testing::ScopedEnv;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
  }
  return out;
}

bool on_path(const char* program) { return !run(std::string("command -v ") + program).empty(); }

GVariant* bus_call(GDBusConnection* bus, const char* method, const char* name) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                     nullptr);
}

// A private session bus with an unlocked gnome-keyring on it, in a throw-away home folder.
class PrivateSecretService {
 public:
  explicit PrivateSecretService(const std::filesystem::path& home)
      : home_("HOME", home.string()),
        data_("XDG_DATA_HOME", (home / "data").string()),
        runtime_("XDG_RUNTIME_DIR", (home / "run").string()),
        bus_address_("DBUS_SESSION_BUS_ADDRESS", std::nullopt),
        display_("DISPLAY", std::nullopt),
        wayland_("WAYLAND_DISPLAY", std::nullopt) {
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    const std::string started = run("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null");
    const auto newline = started.find('\n');
    if (newline == std::string::npos) return;
    address_ = started.substr(0, newline);
    bus_pid_ = std::atoi(started.c_str() + newline + 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    run("printf pw | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null");
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    for (int i = 0; i < 100 && !ready_; ++i) {
      if (GVariant* owned = bus_call(bus_, "NameHasOwner", "org.freedesktop.secrets")) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        ready_ = has;
      }
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (GVariant* pid = bus_call(bus_, "GetConnectionUnixProcessID", "org.freedesktop.secrets")) {
      guint32 value = 0;
      g_variant_get(pid, "(u)", &value);
      keyring_pid_ = static_cast<pid_t>(value);
      g_variant_unref(pid);
    }
  }
  ~PrivateSecretService() {
    if (bus_) g_object_unref(bus_);
    if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGTERM);
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }
  bool ready() const { return ready_; }
  // Locks the login keyring as a screen lock or a timeout would; with no display nobody can unlock it.
  bool lock_keyring() {
    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&paths, "o", "/org/freedesktop/secrets/collection/login");
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(ao)", &paths), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  ScopedEnv home_, data_, runtime_, bus_address_, display_, wayland_;
  GDBusConnection* bus_ = nullptr;
  std::string address_;
  pid_t bus_pid_ = 0;
  pid_t keyring_pid_ = 0;
  bool ready_ = false;
};

TEST(SecretServiceBackendTest, WithoutASessionBusTheStoreIsUnavailable) {
  testing::TempDir dir;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto backend = make_secret_service_backend();
  auto read = backend->read("master");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, BackendError::Kind::Unavailable);
}

TEST(SecretServiceBackendTest, StoresTheMasterKeyInARealSecretService) {
  if (!on_path("dbus-daemon") || !on_path("gnome-keyring-daemon")) GTEST_SKIP() << "no dbus-daemon or gnome-keyring";
  testing::TempDir dir;
  PrivateSecretService service(dir.path());
  if (!service.ready()) GTEST_SKIP() << "the Secret Service did not start";

  auto backend = make_secret_service_backend();
  auto absent = backend->read("vantro-test");
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_EQ(*absent, std::nullopt);
  ASSERT_TRUE(backend->write("vantro-test", "s3cret"));
  EXPECT_EQ(must(backend->read("vantro-test")).value_or(""), "s3cret");
  ASSERT_TRUE(backend->erase("vantro-test"));
  EXPECT_EQ(must(backend->read("vantro-test")), std::nullopt);
  EXPECT_TRUE(backend->erase("vantro-test"));

  const auto security = dir.path() / "state" / "security";
  SecretVault vault(security / ".key.enc", MasterKeySources{std::nullopt, backend, security / ".master"});
  ASSERT_TRUE(vault.set("openai", "sk-1"));
  auto stored = backend->read("master");
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE(MasterKey::from_hex(**stored));
  EXPECT_FALSE(std::filesystem::exists(security / ".master"));
  SecretVault again(security / ".key.enc", MasterKeySources{std::nullopt, backend, security / ".master"});
  EXPECT_EQ(again.get("openai"), "sk-1");

  // A locked keyring is a failure, not a missing key: the vault refuses to work and keeps its key.
  ASSERT_TRUE(service.lock_keyring());
  auto locked = backend->read("master");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, BackendError::Kind::Failure);
  SecretVault blocked(security / ".key.enc", MasterKeySources{std::nullopt, backend, security / ".master"});
  EXPECT_EQ(blocked.get("openai"), std::nullopt);
  EXPECT_EQ(blocked.state().kind, VaultState::Kind::Broken);
  EXPECT_FALSE(std::filesystem::exists(security / ".master"));
}

}  // namespace
}  // namespace vantro::credential
