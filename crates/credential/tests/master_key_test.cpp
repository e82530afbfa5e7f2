#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "test_support.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/master_key.hpp"
#include "vantro/credential/secret_backend.hpp"
#include "vantro/credential/secret_vault.hpp"
#include "vantro/telemetry/logging.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::credential {
namespace {

using testing::kKeyA;
using testing::kKeyB;
using testing::read_bytes;
using testing::write_bytes;

BackendError locked() { return {BackendError::Kind::Failure, "collection is locked"}; }
BackendError absent() { return {BackendError::Kind::Unavailable, "no D-Bus session bus"}; }

// Collects the log lines of its lifetime, then puts logging back to standard error.
struct LogCapture {
  LogCapture() {
    telemetry::LoggingOptions options;
    options.stderr_write = [this](std::string_view line) { lines.emplace_back(line); };
    options.filter_env = std::optional<std::string>{};
    EXPECT_TRUE(telemetry::init_logging("info", std::nullopt, std::move(options)));
  }
  ~LogCapture() { EXPECT_TRUE(telemetry::init_logging("info", std::nullopt)); }
  std::vector<std::string> lines;
};

class MasterKeyTest : public ::testing::Test {
 protected:
  std::filesystem::path key_file() const { return dir_.path() / "security" / ".master"; }
  std::filesystem::path vault_file() const { return dir_.path() / "security" / ".key.enc"; }
  MasterKeySources sources(std::optional<std::string> env = std::nullopt) const {
    return {std::move(env), backend_, key_file()};
  }
  std::string raw(const std::string& hex) const {
    const auto key = MasterKey::from_hex(hex);
    return std::string(key->bytes().begin(), key->bytes().end());
  }

  testing::TempDir dir_;
  std::shared_ptr<MemorySecretBackend> backend_ = std::make_shared<MemorySecretBackend>();
};

TEST_F(MasterKeyTest, EnvironmentValueWinsAndAMalformedOneStopsTheSearch) {
  ASSERT_TRUE(backend_->write("master", kKeyB));
  const std::string upper = common::ascii_upper(kKeyA);
  for (const std::string& env : {kKeyA, "  " + kKeyA + "\n", upper}) {
    auto key = load_master_key(sources(env), vault_file());
    ASSERT_TRUE(key) << env;
    EXPECT_EQ(key->to_hex(), kKeyA);
  }
  // Blank counts as absent: the store is used.
  EXPECT_EQ(must(load_master_key(sources("   "), vault_file())).to_hex(), kKeyB);

  backend_->fail_with(locked());  // proves the store is not consulted
  for (const auto& [env, length] : std::vector<std::pair<std::string, int>>{
           {kKeyA.substr(1), 63}, {kKeyA + "0", 65}, {"zz" + kKeyA.substr(2), 64}}) {
    auto key = load_master_key(sources(env), vault_file());
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(),
              "master key 不可用：VANTRO_MASTER_KEY 不是合法的 64 位 hex（长度 " + std::to_string(length) + "）");
  }
}

TEST_F(MasterKeyTest, StoreEntryOfWrongLengthIsSkippedForTheKeyFile) {
  ASSERT_TRUE(backend_->write("master", kKeyA.substr(2)));
  write_bytes(key_file(), raw(kKeyB));
  EXPECT_EQ(must(load_master_key(sources(), vault_file())).to_hex(), kKeyB);
}

TEST_F(MasterKeyTest, FreshProfileStoresANewKeyInTheStoreOnly) {
  auto key = load_master_key(sources(), vault_file());
  ASSERT_TRUE(key);
  EXPECT_EQ(must(backend_->read("master")).value(), key->to_hex());
  EXPECT_FALSE(std::filesystem::exists(key_file()));
  EXPECT_EQ(must(load_master_key(sources(), vault_file())).to_hex(), key->to_hex());
}

TEST_F(MasterKeyTest, WithoutAStoreTheKeyFileIsWrittenPrivatelyAndTheUserToldOnce) {
  LogCapture capture;
  const auto& notices = capture.lines;
  backend_->fail_with(absent());
  auto key = load_master_key(sources(), vault_file());
  ASSERT_TRUE(key);
  EXPECT_EQ(read_bytes(key_file()), std::string(key->bytes().begin(), key->bytes().end()));
  EXPECT_EQ(testing::mode_of(key_file()), 0600u);
  EXPECT_EQ(testing::mode_of(key_file().parent_path()), 0700u);
  EXPECT_EQ(must(load_master_key(sources(), vault_file())).to_hex(), key->to_hex());
  // Once per process: when other tests ran first in this process, one of them may have been told.
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("vantro::credential: Secret Service 不可用"), std::string::npos) << notices[0];
  }
  EXPECT_LE(notices.size(), 1u);
  for (const auto& n : notices) EXPECT_EQ(n.find(key->to_hex()), std::string::npos);
}

TEST_F(MasterKeyTest, KeyFileOfWrongLengthIsReplacedOnlyWhenTheStoreRefusesTheNewKey) {
  write_bytes(key_file(), std::string(31, 'k'));
  auto stored = load_master_key(sources(), vault_file());
  ASSERT_TRUE(stored);
  EXPECT_EQ(read_bytes(key_file()), std::string(31, 'k'));

  ASSERT_TRUE(backend_->erase("master"));
  write_bytes(key_file(), std::string(33, 'k'));
  backend_->fail_with(absent());
  auto filed = load_master_key(sources(), vault_file());
  ASSERT_TRUE(filed);
  EXPECT_EQ(read_bytes(key_file()).size(), 32u);
}

// A key that cannot be read right now must never be replaced: the vault sealed under it would be lost.
TEST_F(MasterKeyTest, NoNewKeyWhileAVaultExists) {
  write_bytes(vault_file(), std::string(40, 'v'));
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string message_start;
  };
  const Case cases[] = {
      {"locked store", [&] { backend_->fail_with(locked()); },
       "master key 不可用：系统凭据存储读取失败：collection is locked"},
      {"no store, no key file", [&] { backend_->fail_with(absent()); }, "master key 不可用：找不到密钥库 "},
      {"empty store, key file of wrong length", [&] { write_bytes(key_file(), std::string(16, 'k')); },
       "master key 不可用：找不到密钥库 "},
      {"unreadable key file", [&] { std::filesystem::create_directories(key_file()); },
       "密钥存储文件操作失败于 " + key_file().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend_->fail_with(std::nullopt);
    std::filesystem::remove_all(key_file());
    c.prepare();
    const std::size_t writes = backend_->write_count();
    auto key = load_master_key(sources(), vault_file());
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message().rfind(c.message_start, 0), 0u) << key.error().message();
    EXPECT_EQ(backend_->write_count(), writes);
    backend_->fail_with(std::nullopt);
    EXPECT_EQ(must(backend_->read("master")).has_value(), false);
  }
  EXPECT_EQ(read_bytes(vault_file()), std::string(40, 'v'));
}

TEST_F(MasterKeyTest, LockedStoreNeverReplacesTheKeyOfAWorkingVault) {
  auto make = [&] { return std::make_unique<SecretVault>(vault_file(), sources()); };
  ASSERT_TRUE(make()->set("openai", "sk-1"));
  const std::string key = must(backend_->read("master")).value();
  const std::string file = read_bytes(vault_file());

  backend_->fail_with(locked());
  auto blocked = make();
  EXPECT_EQ(blocked->get("openai"), std::nullopt);
  auto set = blocked->set("openai", "sk-2");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "master key 不可用：master key 不可用：系统凭据存储读取失败：collection is locked");
  EXPECT_EQ(blocked->state().kind, VaultState::Kind::Broken);

  backend_->fail_with(std::nullopt);
  EXPECT_EQ(must(backend_->read("master")).value(), key);
  EXPECT_EQ(read_bytes(vault_file()), file);
  EXPECT_FALSE(std::filesystem::exists(key_file()));
  EXPECT_EQ(make()->get("openai"), "sk-1");
}

TEST_F(MasterKeyTest, EnvironmentVariableIsTakenOutOfTheProcessEnvironment) {
  testing::ScopedEnv env("VANTRO_MASTER_KEY", kKeyA);
  EXPECT_EQ(take_master_key_from_environment(), kKeyA);
  EXPECT_EQ(std::getenv("VANTRO_MASTER_KEY"), nullptr);
  EXPECT_EQ(take_master_key_from_environment(), kKeyA) << "the captured value stays";
}

}  // namespace
}  // namespace vantro::credential
