// The update commands against a loopback update service: check replies, the install's event order, and
// the signature check with keys and signatures made here with libsodium (a signed file, a tampered file, a
// signature by another key), one install at a time, and the service's texts that reach the reply.
#include <gtest/gtest.h>
#include <sodium.h>

#include <condition_variable>
#include <thread>

#include "recording_shell.hpp"
#include "update/update_commands.hpp"
#include "update/updater.hpp"
#include "vantro/common/base64.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/testing/http_server.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::desktop {
namespace {

std::string raw(const unsigned char* data, std::size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// A minisign key pair, written the way minisign writes its files.
struct SigningKey {
  std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES]{};
  unsigned char sk[crypto_sign_SECRETKEYBYTES]{};
  SigningKey() { crypto_sign_keypair(pk, sk); }

  std::string public_key() const {
    const std::string line = common::base64_encode("Ed" + key_id + raw(pk, sizeof pk));
    return common::base64_encode("untrusted comment: minisign public key 0807060504030201\n" + line + "\n");
  }
  std::string detached(std::string_view message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return raw(sig, sizeof sig);
  }
  // The base64 of a .minisig file; `prehashed` signs the BLAKE2b-512 hash as current minisign does.
  std::string sign(std::string_view data, bool prehashed = true) const {
    std::string message(data);
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      message = raw(hash, sizeof hash);
    }
    const std::string signature = detached(message);
    const std::string comment = "timestamp:1700000000\tfile:vantro.bin";
    const std::string file = "untrusted comment: signature from minisign secret key\n" +
                             common::base64_encode((prehashed ? "ED" : "Ed") + key_id + signature) +
                             "\ntrusted comment: " + comment + "\n" +
                             common::base64_encode(detached(signature + comment)) + "\n";
    return common::base64_encode(file);
  }
};

class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    if (sodium_init() < 0) ADD_FAILURE() << "libsodium";
    auto& http = server.http();
    http.Get("/check", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      asked = request.get_param_value("target") + " " + request.get_param_value("current_version");
      if (manifest.empty()) {
        response.status = 204;
        return;
      }
      response.set_content(manifest, "application/json");
    });
    http.Get("/file", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(file.size(), "application/octet-stream",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      hold_after_first_piece(offset);
                                      sink.write(file.data() + offset, std::min<std::size_t>(10, file.size() - offset));
                                      return true;
                                    });
    });
    http.Get("/unsized", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= file.size()) {
              sink.done();
              return true;
            }
            sink.write(file.data() + offset, std::min<std::size_t>(7, file.size() - offset));
            return true;
          });
    });
    http.Get("/missing", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    server.start();
    state->updater = UpdaterSettings{
        server.url("/check?target={{target}}-{{arch}}&current_version={{current_version}}"), key.public_key()};
  }
  ~UpdateTest() override {
    release_download();
    server.stop();  // its handlers use the members below it
  }

  // Offers `version` at `path`, with optional date and notes.
  void offer(const std::string& version, const std::string& path, const std::string& signature,
             const std::string& extra = R"("pub_date":"2026-03-04T05:06:07.250+08:00","notes":"fixes")") {
    std::lock_guard lock(mutex);
    manifest = R"({"version":")" + version + R"(","url":")" + server.url(path) + R"(","signature":")" + signature +
               "\"" + (extra.empty() ? "" : "," + extra) + "}";
  }
  std::expected<void, std::string> install() { return desktop_update_install(*state, shell, 5); }
  std::vector<std::string> events() {
    std::lock_guard lock(shell.mutex);
    return shell.pushed[5];
  }
  void hold_after_first_piece(std::size_t offset) {
    std::unique_lock lock(mutex);
    if (offset > 0) gate.wait(lock, [this] { return !holding; });
  }
  void release_download() {
    {
      std::lock_guard lock(mutex);
      holding = false;
    }
    gate.notify_all();
  }

  testing::TempDir home;
  testing::ScopedEnv vantro_home{"VANTRO_HOME", home.path().string()};
  testing::TestServer server;
  SigningKey key;
  std::shared_ptr<AppState> state = AppState::unavailable(BackendInfo{});
  RecordingShell shell;
  std::mutex mutex;
  std::condition_variable gate;
  bool holding = false;
  std::string manifest;
  std::string asked;
  std::string file = std::string(35, 'v');
};

TEST_F(UpdateTest, CheckDescribesTheAnnouncedVersion) {
  auto none = desktop_update_check(*state);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, R"({"currentVersion":"0.1.0","available":false,"update":null})");
  EXPECT_TRUE(asked.starts_with("linux-")) << asked;
  EXPECT_TRUE(asked.ends_with(" 0.1.0")) << asked;

  offer("0.2.0", "/file", key.sign(file));
  EXPECT_EQ(desktop_update_check(*state).value_or(""),
            R"({"currentVersion":"0.1.0","available":true,"update":{"currentVersion":"0.1.0","version":"0.2.0",)"
            R"("date":"2026-03-04 5:06:07.25 +08:00:00","body":"fixes","forced":false,"forceReason":null}})");
  offer("0.2.0", "/file", key.sign(file), "");
  EXPECT_EQ(desktop_update_check(*state).value_or(""),
            R"({"currentVersion":"0.1.0","available":true,"update":{"currentVersion":"0.1.0","version":"0.2.0",)"
            R"("date":null,"body":null,"forced":false,"forceReason":null}})");
  offer("0.1.0", "/file", key.sign(file));
  EXPECT_EQ(desktop_update_check(*state).value_or(""), R"({"currentVersion":"0.1.0","available":false,"update":null})");
  EXPECT_EQ(install().error(), "没有可安装的更新");
  EXPECT_TRUE(events().empty());
}

TEST_F(UpdateTest, InstallReportsTheDownloadThenShowsTheVerifiedFile) {
  offer("0.2.0", "/file", key.sign(file));
  auto done = install();
  ASSERT_TRUE(done) << done.error();
  const auto got = events();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), R"({"event":"Started","data":{"contentLength":35}})");
  EXPECT_EQ(got.back(), R"({"event":"Finished"})");
  EXPECT_NE(got[got.size() - 2].find(R"("downloaded":35,"contentLength":35})"), std::string::npos)
      << got[got.size() - 2];
  const auto shown = home.path() / "cache" / "updates" / "file";
  EXPECT_EQ(shell.actions, std::vector<std::string>{"show " + shown.string()});

  // A server that announces no length: every event says null.
  offer("0.2.0", "/unsized", key.sign(file, false));
  shell.pushed.clear();
  ASSERT_TRUE(install());
  for (const auto& event : events()) {
    if (event == R"({"event":"Finished"})") continue;
    EXPECT_NE(event.find(R"("contentLength":null)"), std::string::npos) << event;
  }
}

TEST_F(UpdateTest, InstallRefusesWhatTheKeyDidNotSign) {
  SigningKey other;  // same key id, other key
  SigningKey stranger;
  stranger.key_id = "ABCDEFGH";
  std::string tampered = file;
  tampered[3] = 'w';
  struct Case {
    const char* name;
    std::string signature;
    std::string error;
  };
  const Case cases[] = {
      {"tampered file", key.sign(tampered), "更新安装失败：signature does not match"},
      {"another key", other.sign(file), "更新安装失败：signature does not match"},
      {"another key id", stranger.sign(file), "更新安装失败：signature key id does not match the public key"},
      {"not a signature", common::base64_encode("hello"), "更新安装失败：signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer("0.2.0", "/file", c.signature);
    shell.pushed.clear();
    EXPECT_EQ(install().error(), c.error);
    // The download was reported in full before the check failed.
    EXPECT_EQ(events().back(), R"({"event":"Finished"})");
  }
  EXPECT_TRUE(shell.actions.empty());
}

TEST_F(UpdateTest, FailuresBeforeTheDownloadSendNothing) {
  offer("0.2.0", "/missing", key.sign(file));
  EXPECT_EQ(install().error(), "更新安装失败：HTTP 404");
  EXPECT_TRUE(events().empty());

  {
    std::lock_guard lock(mutex);
    manifest = "{not json";
  }
  EXPECT_TRUE(
      desktop_update_check(*state).error().starts_with("检查更新失败：the update service's answer is unreadable"));

  state->updater.public_key = "";
  EXPECT_EQ(desktop_update_check(*state).error(), "更新器不可用：no update public key is configured");
  state->updater = UpdaterSettings{};
  EXPECT_EQ(install().error(), "更新器不可用：no update endpoint is configured");
}

TEST_F(UpdateTest, OneInstallAtATime) {
  offer("0.2.0", "/file", key.sign(file));
  {
    std::lock_guard lock(mutex);
    holding = true;
  }
  std::expected<void, std::string> first;
  std::jthread running([&] { first = install(); });
  shell.wait_pushed(5, 1);  // the first piece is in: the install is downloading
  EXPECT_EQ(desktop_update_install(*state, shell, 6).error(), "更新安装失败：已有一个更新正在安装");
  release_download();
  running.join();
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(install());  // the guard is released afterwards
}

TEST(UpdateVersionTest, DatesAndVersions) {
  const std::pair<const char*, std::optional<std::string>> dates[] = {
      {"2026-03-04T05:06:07.250+08:00", "2026-03-04 5:06:07.25 +08:00:00"},
      {"2026-03-04T15:06:07Z", "2026-03-04 15:06:07.0 +00:00:00"},
      {"2026-03-04T00:00:00.000001-05:30", "2026-03-04 0:00:00.000001 -05:30:00"},
      {"2026-03-04", std::nullopt},
      {"2026-03-04T05:06:07+8", std::nullopt},
  };
  for (const auto& [text, want] : dates) EXPECT_EQ(render_update_date(text), want) << text;
  struct Versions {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Versions versions[] = {{"0.2.0", "0.1.0", true},       {"0.1.0", "0.1.0", false},     {"0.10.0", "0.9.9", true},
                               {"1.0.0-beta", "1.0.0", false}, {"1.0.0", "1.0.0-beta", true}, {"v1.2.3", "1.2.2", true},
                               {"1.2", "1.0.0", false},        {"0.0.9", "0.1.0", false}};
  for (const auto& v : versions) EXPECT_EQ(is_newer_version(v.candidate, v.current), v.newer) << v.candidate;
}

}  // namespace
}  // namespace vantro::desktop
