#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <memory>
#include <set>

#include "aes_gcm.hpp"
#include "test_support.hpp"
#include "vantro/credential/secret_backend.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/credential/secret_vault.hpp"
#include "vantro/testing/expected.hpp"

using vantro::testing::must;

namespace vantro::credential {
namespace {

using testing::kKeyA;
using testing::kKeyB;
using testing::read_bytes;
using testing::write_bytes;

struct Profile {
  testing::TempDir dir;
  std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();

  std::filesystem::path security() const { return dir.path() / "state" / "security"; }
  std::filesystem::path vault_path() const { return security() / ".key.enc"; }
  std::filesystem::path key_file() const { return security() / ".master"; }

  std::unique_ptr<SecretVault> vault(std::optional<std::string> env = std::nullopt) const {
    return std::make_unique<SecretVault>(vault_path(), MasterKeySources{std::move(env), backend, key_file()});
  }
  // Encrypts arbitrary plaintext into the vault file, as a damaged or foreign writer might.
  void write_plaintext(const std::string& key_hex, const std::string& plain) const {
    auto blob = must(detail::encrypt(*MasterKey::from_hex(key_hex),
                                     std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())));
    write_bytes(vault_path(), std::string(blob.begin(), blob.end()));
  }
};

TEST(SecretVaultTest, SecretSurvivesANewVaultAndNeverStandsInTheFile) {
  Profile p;
  {
    auto vault = p.vault();
    EXPECT_EQ(vault->get("openai"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(p.vault_path())) << "a read creates no vault file";
    ASSERT_TRUE(vault->set("openai", "sk-plain-secret-4711"));
    ASSERT_TRUE(vault->set("名字", "值"));
  }
  const std::string bytes = read_bytes(p.vault_path());
  EXPECT_EQ(bytes.find("sk-plain-secret"), std::string::npos);
  EXPECT_EQ(bytes.find("openai"), std::string::npos);
  EXPECT_EQ(testing::mode_of(p.vault_path()), 0600u);
  EXPECT_EQ(testing::mode_of(p.security()), 0700u);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(p.security())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{".key.enc", ".key.enc.lock"})) << "no temporary file remains";

  auto again = p.vault();
  EXPECT_EQ(again->get("openai"), "sk-plain-secret-4711");
  EXPECT_EQ(again->get("名字"), "值");
  EXPECT_EQ(again->state().kind, VaultState::Kind::Ready);
}

TEST(SecretVaultTest, FileHoldsNonceCiphertextTagOfACompactSortedTable) {
  Profile p;
  auto vault = p.vault(kKeyA);
  ASSERT_TRUE(vault->set("b", "x\"\n"));
  ASSERT_TRUE(vault->set("a", "é"));
  const std::string bytes = read_bytes(p.vault_path());
  auto plain = detail::decrypt(*MasterKey::from_hex(kKeyA),
                               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "{\"a\":\"é\",\"b\":\"x\\\"\\n\"}");
  EXPECT_EQ(bytes.size(), 12 + plain->size() + 16);
}

// Sealed by OpenSSL's AES-256-GCM under kKeyA with the nonce a0..ab: vault files written by earlier builds.
TEST(SecretVaultTest, AFileSealedByOpenSslOpensAndOneWithABitFlippedDoesNot) {
  const auto decoded = common::hex_decode(
      "a0a1a2a3a4a5a6a7a8a9aaaba5161b5c25225c95ad061b3a04c4e39fa6a98fd2c1fe642eb4c4abac5290632e1be96d0c33f4b1aadcd"
      "d475f520583a6d8801b2f4d0b2d0e004a");
  ASSERT_TRUE(decoded);
  const std::string& blob = *decoded;
  Profile p;
  write_bytes(p.vault_path(), blob);
  auto vault = p.vault(kKeyA);
  EXPECT_EQ(vault->get("openai"), "sk-before-4711");
  EXPECT_EQ(vault->get("名字"), "值");
  EXPECT_EQ(vault->state().kind, VaultState::Kind::Ready);

  for (const std::size_t at : {std::size_t{0}, std::size_t{20}, blob.size() - 1}) {
    std::string flipped = blob;
    flipped[at] = static_cast<char>(flipped[at] ^ 1);
    EXPECT_FALSE(detail::decrypt(*MasterKey::from_hex(kKeyA),
                                 std::span(reinterpret_cast<const std::uint8_t*>(flipped.data()), flipped.size())))
        << "byte " << at;
  }
}

TEST(SecretVaultTest, SameValueTwiceGivesTwoDifferentFilesOfTheSameTable) {
  Profile p;
  auto vault = p.vault(kKeyA);
  ASSERT_TRUE(vault->set("k", "v"));
  const std::string first = read_bytes(p.vault_path());
  ASSERT_TRUE(vault->set("k", "v"));
  const std::string second = read_bytes(p.vault_path());
  EXPECT_NE(first, second);
  EXPECT_EQ(p.vault(kKeyA)->get("k"), "v");
}

TEST(SecretVaultTest, DeletingAnAbsentNameWritesNothing) {
  Profile p;
  auto vault = p.vault(kKeyA);
  ASSERT_TRUE(vault->set("k", "v"));
  struct stat before {};
  ::stat(p.vault_path().c_str(), &before);
  const std::string bytes = read_bytes(p.vault_path());
  ASSERT_TRUE(vault->remove("absent"));
  struct stat after {};
  ::stat(p.vault_path().c_str(), &after);
  EXPECT_EQ(read_bytes(p.vault_path()), bytes);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

  ASSERT_TRUE(vault->remove("k"));
  EXPECT_EQ(vault->get("k"), std::nullopt);
  EXPECT_EQ(p.vault(kKeyA)->get("k"), std::nullopt);
}

TEST(SecretVaultTest, BrokenFilesAreReportedAndRemembered) {
  struct Case {
    const char* what;
    std::function<void(const Profile&)> prepare;
    std::string error;
  };
  const Case cases[] = {
      {"too short", [](const Profile& p) { write_bytes(p.vault_path(), std::string(27, 'x')); },
       "密钥加密/解密失败：blob 太短，不可能是合法密文"},
      {"28 bytes: empty plaintext", [](const Profile& p) { p.write_plaintext(kKeyA, ""); },
       "密钥加密/解密失败：blob 内容不是合法的密钥表：EOF while parsing a value at line 1 column 0"},
      {"not a table of strings", [](const Profile& p) { p.write_plaintext(kKeyA, "{\"a\":1}"); },
       "密钥加密/解密失败：blob 内容不是合法的密钥表：invalid type: integer `1`, expected a string at line 1 column 6"},
      {"sealed under another key", [](const Profile& p) { p.write_plaintext(kKeyB, "{}"); },
       "密钥加密/解密失败：解密失败（master key 不对或 blob 损坏）"},
      {"unreadable", [](const Profile& p) { std::filesystem::create_directories(p.vault_path()); },
       "密钥存储文件操作失败于 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Profile p;
    c.prepare(p);
    const bool is_dir = std::filesystem::is_directory(p.vault_path());
    const std::string before = is_dir ? "" : read_bytes(p.vault_path());
    auto vault = p.vault(kKeyA);
    auto opened = vault->open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message().rfind(c.error, 0), 0u) << opened.error().message();
    EXPECT_EQ(vault->get("a"), std::nullopt);
    const VaultState state = vault->state();
    EXPECT_EQ(state.kind, VaultState::Kind::Broken);
    EXPECT_EQ(state.error, opened.error().message());
    // Later writes fail with the first failure's text and leave the file alone.
    auto set = vault->set("a", "b");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), "master key 不可用：" + opened.error().message());
    if (!is_dir) {
      EXPECT_EQ(read_bytes(p.vault_path()), before);
    }
  }
}

// Without a credential store the key a first read makes goes to the key file beside that read: a write under
// it finds it there, and a key file that cannot be written fails the load as it would have inline.
TEST(SecretVaultTest, AKeyMadeByAReadReachesItsFileBeforeAnythingIsSealedUnderIt) {
  Profile p;
  auto storeless = [&p] {
    return std::make_unique<SecretVault>(p.vault_path(), MasterKeySources{std::nullopt, nullptr, p.key_file()});
  };
  {
    auto vault = storeless();
    EXPECT_EQ(vault->get("a"), std::nullopt);
    ASSERT_TRUE(vault->set("a", "1"));
  }
  EXPECT_EQ(read_bytes(p.key_file()).size(), 32u);
  EXPECT_EQ(testing::mode_of(p.key_file()), 0600u);
  EXPECT_EQ(storeless()->get("a"), "1");

  Profile q;
  auto vault = std::make_unique<SecretVault>(q.vault_path(), MasterKeySources{std::nullopt, nullptr, q.key_file()});
  // A file-size limit below the key's 32 bytes makes the key file's write fail, even for root.
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_EQ(vault->get("a"), std::nullopt);
  const VaultState state = vault->state();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(state.kind, VaultState::Kind::Broken);
  EXPECT_EQ(state.error.rfind("密钥存储文件操作失败于 " + q.key_file().string(), 0), 0u) << state.error;
  auto set = vault->set("a", "1");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "master key 不可用：" + state.error);
  EXPECT_FALSE(std::filesystem::exists(q.vault_path()));
  EXPECT_FALSE(std::filesystem::exists(q.key_file()));
}

TEST(SecretVaultTest, ReaderAcceptsWhiteSpaceAndRepeatedNames) {
  Profile p;
  p.write_plaintext(kKeyA, " {\n\"a\" : \"1\", \"b\":\"\\u00e9\\ud83d\\ude00\", \"a\":\"2\"}\r\n ");
  auto vault = p.vault(kKeyA);
  EXPECT_EQ(vault->get("a"), "2");
  EXPECT_EQ(vault->get("b"), "é😀");
}

TEST(SecretVaultTest, FailedSealLeavesMemoryAndFileAsTheyWere) {
  Profile p;
  auto vault = p.vault(kKeyA);
  ASSERT_TRUE(vault->set("kept", "1"));
  const std::string before = read_bytes(p.vault_path());
  // A file-size limit makes writing the larger table fail, even for root.
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto failed = vault->set("lost", std::string(8192, 's'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<CredentialError::Storage>());
  EXPECT_EQ(vault->get("lost"), std::nullopt);
  EXPECT_EQ(read_bytes(p.vault_path()), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(p.security()), {}), 2) << "vault and lock file only";
  ASSERT_TRUE(vault->set("other", "3"));
  auto reread = p.vault(kKeyA);
  EXPECT_EQ(reread->get("lost"), std::nullopt);
  EXPECT_EQ(reread->get("kept"), "1");
  EXPECT_EQ(reread->get("other"), "3");
}

TEST(SecretVaultTest, SecretThatIsNotUtf8IsRefusedBeforeAnyWrite) {
  Profile p;
  auto vault = p.vault(kKeyA);
  auto failed = vault->set("bad", std::string("\xff\xfe", 2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("密钥加密/解密失败：序列化密钥表失败：", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(p.vault_path()));
  EXPECT_EQ(failed.error().message().find("\xff"), std::string::npos);
}

TEST(SecretVaultTest, WritersOfTwoVaultsKeepEachOthersEntries) {
  Profile p;
  auto first = p.vault(kKeyA);
  auto second = p.vault(kKeyA);
  ASSERT_TRUE(first->set("one", "1"));
  ASSERT_TRUE(second->set("two", "2"));
  ASSERT_TRUE(first->set("three", "3"));
  ASSERT_TRUE(second->remove("one"));
  ASSERT_TRUE(first->set("four", "4"));
  auto reread = p.vault(kKeyA);
  EXPECT_EQ(reread->get("one"), std::nullopt);
  EXPECT_EQ(reread->get("two"), "2");
  EXPECT_EQ(reread->get("three"), "3");
  EXPECT_EQ(reread->get("four"), "4");
}

}  // namespace
}  // namespace vantro::credential
