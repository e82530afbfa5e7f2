// The desktop's start-up in remote mode against the real daemon (in-process, pinned TLS on loopback), on a
// home of its own: the first start pairs with the printed secret and keeps the device token in the home's
// vault; the next start reads it back and pairs no second time.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/daemon_fixture.hpp"
#include "src/devices.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/desktop_prefs.hpp"
#include "vantro/desktop/startup.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::desktop {
namespace {

namespace fs = std::filesystem;

struct RemoteStartTest : daemon::test::DaemonTest {
  // The streams of a start just ended may still be open on the daemon when the next start opens its own.
  daemon::ServerOptions server_options() override {
    auto options = DaemonTest::server_options();
    options.max_streams = 16;
    options.max_streams_per_device = 8;
    return options;
  }
  void write_prefs(const std::string& daemon_section) {
    fs::create_directories(desktop_home / "config");
    std::ofstream(desktop_home / "config" / "desktop.yaml") << "daemon: " << daemon_section << "\n";
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(daemon->port()); }

  vantro::testing::TempDir desktop_home;
  vantro::testing::ScopedEnv vantro_home{"VANTRO_HOME", desktop_home.path().string()};
};

TEST_F(RemoteStartTest, APairedStartKeepsItsTokenAndTheNextStartUsesIt) {
  ASSERT_TRUE(daemon);
  restart(server_options());  // the base's constructor started it with the base's options
  ASSERT_TRUE(daemon);
  const auto secret = daemon->devices().create_pairing_secret().value();
  for (const std::string credential : {"", R"(, "credential": "keyring:my-daemon")"}) {
    SCOPED_TRACE(credential);
    const auto secret_now = credential.empty() ? secret : daemon->devices().create_pairing_secret().value();
    write_prefs(R"({"url": ")" + url() + R"(", "certificate_sha256": [")" + daemon->fingerprint() +
                R"("], "pairing_secret": ")" + secret_now + "\"" + credential + "}");
    const auto paired_before = daemon->devices().devices().size();
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      std::shared_ptr<void> keep;
      const auto state = start_backend(keep);
      EXPECT_EQ(state->backend.mode, BackendMode::remote) << backend_info_json(state->backend);
      // The secret is spent by the first start: a second pairing would fail, so the second start got in
      // with the stored token.
      EXPECT_EQ(daemon->devices().devices().size(), paired_before + 1);
    }
  }
  // In the desktop's own home, not the daemon's.
  EXPECT_TRUE(fs::exists(config::AppDirs::resolve().value().vault_file_path()));
}

// A vault the desktop cannot open (its master key is gone, the vault is still there) could not keep the
// token: the start says so before it claims, so the one-time secret stays for a start that can.
TEST_F(RemoteStartTest, AVaultThatCannotKeepTheTokenLeavesTheSecretUnspent) {
  ASSERT_TRUE(daemon);
  restart(server_options());
  ASSERT_TRUE(daemon);
  const auto dirs = config::AppDirs::resolve().value();
  fs::create_directories(dirs.vault_file_path().parent_path());
  std::ofstream(dirs.vault_file_path(), std::ios::binary) << std::string(64, '\x5a');
  fs::remove(dirs.master_key_file_path());
  const auto secret = daemon->devices().create_pairing_secret().value();
  write_prefs(R"({"url": ")" + url() + R"(", "certificate_sha256": [")" + daemon->fingerprint() +
              R"("], "pairing_secret": ")" + secret + "\"}");
  std::shared_ptr<void> keep;
  const auto state = start_backend(keep);
  EXPECT_NE(state->backend.mode, BackendMode::remote) << backend_info_json(state->backend);
  EXPECT_NE(backend_info_json(state->backend).find("保存 daemon token 失败"), std::string::npos)
      << backend_info_json(state->backend);
  EXPECT_TRUE(daemon->devices().devices().empty());
  EXPECT_EQ(daemon->devices().pending_pairings(), 1u);
}

// A null list of pins is no pins: a plain-http loopback daemon needs none.
TEST(DaemonPrefsFile, ANullPinListIsAnEmptyList) {
  vantro::testing::TempDir home;
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "desktop.yaml") << "daemon:\n  url: http://127.0.0.1:9\n  certificate_sha256: null\n";
  auto prefs = load_daemon_prefs(home / "config" / "desktop.yaml");
  ASSERT_TRUE(prefs) << prefs.error();
  ASSERT_TRUE(*prefs);
  EXPECT_TRUE((*prefs)->certificate_sha256.empty());
}

}  // namespace
}  // namespace vantro::desktop
