// Health, pairing and device tokens over real HTTPS: a token is needed on loopback too, a secret pairs once,
// a revoked token is refused, nothing secret is kept in clear, and a client with another pin never connects.
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <semaphore>
#include <sstream>
#include <thread>

#include "daemon_fixture.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::daemon::test {
namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(DaemonTest, HealthAnswersWithoutATokenAndNamesTheProtocol) {
  ASSERT_TRUE(daemon);
  const auto health = client->get("/health", std::nullopt);
  EXPECT_EQ(health.status, 200) << health.error;
  EXPECT_EQ(health.body, R"({"status":"ok","protocol_version":3,"minimum_client_protocol":3,)"
                         R"("schema_id":"vantro-daemon-v3-resumable-upload","capabilities":["engine_rpc"]})");
}

TEST_F(DaemonTest, ASecretPairsOnceAndTheTokenOpensTheApiUntilRevoked) {
  ASSERT_TRUE(daemon);
  // No token, or a made-up one: refused, on loopback too.
  EXPECT_EQ(client->get("/api/devices", std::nullopt).status, 401);
  EXPECT_EQ(client->get("/api/devices", std::string(64, 'a')).status, 401);
  EXPECT_EQ(client->post("/api/rpc/config_get", "null", std::nullopt).status, 401);

  auto secret = daemon->devices().create_pairing_secret();
  ASSERT_TRUE(secret) << secret.error();
  const auto body = codec::write_json(daemon_wire::PairingClaimReq{*secret, "laptop"});
  const auto claimed = client->post("/pairings/claim", body, std::nullopt);
  ASSERT_EQ(claimed.status, 200) << claimed.body;
  auto claim = codec::read_json<daemon_wire::PairingClaim>(claimed.body);
  ASSERT_TRUE(claim) << claim.error().message();
  const auto devices = client->get("/api/devices", claim->token);
  EXPECT_EQ(devices.status, 200);
  EXPECT_NE(devices.body.find("\"laptop\""), std::string::npos);

  // The secret was spent by the first claim.
  const auto replayed = client->post("/pairings/claim", body, std::nullopt);
  EXPECT_EQ(replayed.status, 403);
  EXPECT_NE(replayed.body.find("pairing_secret_invalid"), std::string::npos);

  // Neither the secret nor the token is in the device file; the file is the owner's alone.
  const auto file = home / "data" / "daemon" / "devices.json";
  const auto stored = file_text(file);
  EXPECT_EQ(stored.find(*secret), std::string::npos);
  EXPECT_EQ(stored.find(claim->token), std::string::npos);
  EXPECT_NE(stored.find(common::sha256_hex(claim->token)), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A revocation by another process (the command line rewrites the file) closes the API to the token.
  auto other = DeviceRegistry::open(file);
  ASSERT_TRUE(other) << other.error();
  const auto listed = other->devices();
  ASSERT_EQ(listed.size(), 1u);
  auto revoked = other->revoke(listed.front().device_id);
  ASSERT_TRUE(revoked && *revoked);
  const auto after = client->get("/api/devices", claim->token);
  EXPECT_EQ(after.status, 401);
  EXPECT_NE(after.body.find("device_token_invalid"), std::string::npos);
}

// A secret is good only within its lifetime: past it the claim says so, the secret is spent, and it no
// longer counts as a pending pairing (so the next start prints a new one).
TEST_F(DaemonTest, APairingSecretPastItsLifetimeIsRefusedAsExpired) {
  ASSERT_TRUE(daemon);
  auto options = server_options();
  options.pairing_lifetime = std::chrono::seconds(0);
  restart(options);
  ASSERT_TRUE(daemon);
  const auto secret = daemon->devices().create_pairing_secret();
  ASSERT_TRUE(secret);
  EXPECT_EQ(daemon->devices().pending_pairings(), 0u);
  const auto body = codec::write_json(daemon_wire::PairingClaimReq{*secret, "late"});
  const auto claimed = client->post("/pairings/claim", body, std::nullopt);
  EXPECT_EQ(claimed.status, 403);
  EXPECT_NE(claimed.body.find("pairing_secret_expired"), std::string::npos) << claimed.body;
  EXPECT_TRUE(daemon->devices().devices().empty());
  const auto again = client->post("/pairings/claim", body, std::nullopt);
  EXPECT_NE(again.body.find("pairing_secret_invalid"), std::string::npos) << again.body;
}

// A secret made before the clock was set back a year looks made in the future: its age is unknown, so it
// has run out, rather than living for that year.
TEST_F(DaemonTest, APairingSecretFromBeforeTheClockWentBackHasRunOut) {
  ASSERT_TRUE(daemon);
  const auto secret = daemon->devices().create_pairing_secret();
  ASSERT_TRUE(secret);
  const auto file = server_options().folder / "devices.json";
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::smatch made;
  ASSERT_TRUE(std::regex_search(text, made, std::regex(R"("created_at": *"([0-9]{4}))"))) << text;
  const auto year = static_cast<std::size_t>(made.position(1));
  text.replace(year, 4, std::to_string(std::stoi(made.str(1)) + 1));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  const auto claimed = client->post(
      "/pairings/claim", codec::write_json(daemon_wire::PairingClaimReq{*secret, "from the future"}), std::nullopt);
  EXPECT_EQ(claimed.status, 403) << claimed.body;
  EXPECT_NE(claimed.body.find("pairing_secret_expired"), std::string::npos) << claimed.body;
  EXPECT_TRUE(daemon->devices().devices().empty());
}

TEST_F(DaemonTest, TheCertificateIsKeptAndAnotherPinNeverConnects) {
  ASSERT_TRUE(daemon);
  const auto tls = home / "data" / "daemon" / "tls";
  struct stat info {};
  ASSERT_EQ(::stat((tls / "key.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(daemon->fingerprint().size(), 64u);

  PinnedClient stranger("https://127.0.0.1:" + std::to_string(daemon->port()), std::string(64, '0'));
  const auto refused = stranger.get("/health", std::nullopt);
  EXPECT_NE(refused.code, CURLE_OK);
  EXPECT_EQ(refused.status, 0);

  // A second start reads the same identity instead of making a new one.
  daemon->stop();
  auto again = DaemonServer::start(server_options(), assembly->engine, assembly->objects);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)->fingerprint(), daemon->fingerprint());
}

// The daemon claims a secret while the command line revokes a device: the revocation is made right between
// the claim's read and its write, and must survive the claim's write.
TEST(DeviceFileTest, AClaimRacingARevocationNeverBringsTheDeviceBack) {
  using testing::must;
  testing::TempDir home;
  const auto file = home / "devices.json";
  auto daemon_side = must(DeviceRegistry::open(file));
  ASSERT_TRUE(must(daemon_side.claim(must(daemon_side.create_pairing_secret()), "old")));
  const auto secret = must(daemon_side.create_pairing_secret());
  auto command_line = must(DeviceRegistry::open(file));
  const auto old_id = command_line.devices().at(0).device_id;

  // Released when the revocation waits for the lock, or when it is done because nothing held it back.
  std::counting_semaphore<2> revoker_settled{0};
  command_line.set_hooks({.waiting = [&] { revoker_settled.release(); }});
  std::jthread revoker;
  bool raced = false;
  daemon_side.set_hooks({.before_write = [&] {
    if (std::exchange(raced, true)) return;
    revoker = std::jthread([&] {
      EXPECT_TRUE(must(command_line.revoke(old_id)));
      revoker_settled.release();
    });
    revoker_settled.acquire();
  }});
  ASSERT_TRUE(must(daemon_side.claim(secret, "new")));
  revoker.join();

  std::vector<std::string> names;
  for (const auto& device : must(DeviceRegistry::open(file)).devices()) names.push_back(device.device_name);
  EXPECT_EQ(names, std::vector<std::string>{"new"});
}

TEST(DaemonOptionsTest, PlainHttpIsServedOnlyOnLoopback) {
  EXPECT_TRUE(is_loopback_host("127.0.0.1"));
  EXPECT_FALSE(is_loopback_host("127.5.0.1"));  // the client would refuse plain HTTP to it
  EXPECT_TRUE(is_loopback_host("LOCALHOST"));
  EXPECT_TRUE(is_loopback_host("[::1]"));
  EXPECT_TRUE(is_loopback_host("::1"));
  EXPECT_TRUE(is_loopback_host("localhost"));
  EXPECT_FALSE(is_loopback_host("0.0.0.0"));
  EXPECT_FALSE(is_loopback_host("192.168.1.2"));
  vantro::testing::TempDir folder;
  ServerOptions options;
  options.folder = folder.path();
  options.host = "0.0.0.0";
  options.plain_http = true;
  auto engine = std::make_shared<engine::Engine>(engine::Engine::not_wired());
  auto refused = DaemonServer::start(options, engine, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("loopback"), std::string::npos);
}

}  // namespace
}  // namespace vantro::daemon::test
