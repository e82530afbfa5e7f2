#include <gtest/gtest.h>

#include <memory>

#include "test_support.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/credential/secret_backend.hpp"

namespace vantro::credential {
namespace {

using testing::ScopedEnv;

std::vector<std::string> texts(const std::vector<CredentialRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.fmt());
  return out;
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    install_env_overrides({});
    install_secret_vault(nullptr);
  }
  std::shared_ptr<SecretVault> install_vault(std::optional<std::string> env = testing::kKeyA) {
    auto vault =
        std::make_shared<SecretVault>(dir_.path() / "security" / ".key.enc",
                                      MasterKeySources{std::move(env), nullptr, dir_.path() / "security" / ".master"});
    install_secret_vault(vault);
    return vault;
  }
  testing::TempDir dir_;
};

TEST_F(CredentialStoreTest, EnvReferencesUseTheProcessEnvironmentThenTheOverrides) {
  ScopedEnv blank("VANTRO_T_BLANK", "   ");
  ScopedEnv both("VANTRO_T_BOTH", " from-env ");
  ScopedEnv unset("VANTRO_T_EMPTY", std::nullopt);
  ScopedEnv upper("VANTRO_T_CASE", std::nullopt);
  install_env_overrides(
      {{"VANTRO_T_BLANK", "from-table"}, {"VANTRO_T_BOTH", "loser"}, {"VANTRO_T_EMPTY", ""}, {"vantro_t_case", "x"}});
  EXPECT_EQ(keyring_get(CredentialRef::env("VANTRO_T_BLANK")), "from-table");
  EXPECT_EQ(keyring_get(CredentialRef::env("VANTRO_T_BOTH")), " from-env ");
  EXPECT_EQ(keyring_get(CredentialRef::env("VANTRO_T_EMPTY")), "");
  auto missing = keyring_get(CredentialRef::env("VANTRO_T_CASE"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "credential env:VANTRO_T_CASE is not set");

  auto store = make_credential_store();
  EXPECT_TRUE(store->is_present(CredentialRef::env("VANTRO_T_EMPTY")));
  EXPECT_FALSE(store->is_present(CredentialRef::env("VANTRO_T_CASE")));
  EXPECT_EQ(store->resolve("  env:VANTRO_T_BLANK "), "from-table");
  EXPECT_EQ(store->resolve("VANTRO_T_BLANK"), std::nullopt);
}

TEST_F(CredentialStoreTest, KeyringReferencesWithoutAVault) {
  auto got = keyring_get(CredentialRef::keyring("openai"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "credential keyring:openai is not set");
  auto set = keyring_set("openai", "sk");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "this credential store does not support set for keyring:openai");
  EXPECT_FALSE(keyring_delete("openai"));
  EXPECT_EQ(vault_state().kind, VaultState::Kind::NotInstalled);
}

TEST_F(CredentialStoreTest, KeyringReferencesThroughTheInstalledVault) {
  install_vault();
  auto store = make_credential_store();
  ASSERT_TRUE(store->set("openai", "sk-1"));
  EXPECT_EQ(store->resolve("keyring:openai"), "sk-1");
  EXPECT_TRUE(store->is_present(CredentialRef::keyring("openai")));
  EXPECT_EQ(store->vault_state().kind, VaultState::Kind::Ready);
  ASSERT_TRUE(store->remove("openai"));
  EXPECT_FALSE(store->is_present(CredentialRef::keyring("openai")));

  // A vault that cannot be opened reads as "not set" but says why when asked.
  install_vault(testing::kKeyB);
  ASSERT_TRUE(keyring_set("x", "1").error().is<CredentialError::Crypto>());
  ASSERT_TRUE(keyring_set("x", "1").error().is<CredentialError::MasterKey>());
  EXPECT_EQ(keyring_get(CredentialRef::keyring("x")).error().message(), "credential keyring:x is not set");
  const VaultState state = vault_state();
  EXPECT_EQ(state.kind, VaultState::Kind::Broken);
  EXPECT_EQ(state.error, "密钥加密/解密失败：解密失败（master key 不对或 blob 损坏）");
}

TEST_F(CredentialStoreTest, InstallingReplacesTheVault) {
  auto first = install_vault();
  ASSERT_TRUE(keyring_set("k", "v"));
  // The key comes from the variable, so no test ever reaches the user's own keyring.
  ScopedEnv key("VANTRO_MASTER_KEY", testing::kKeyB);
  install_secret_vault(dir_.path() / "other" / ".master", dir_.path() / "other" / ".key.enc");
  EXPECT_EQ(std::getenv("VANTRO_MASTER_KEY"), nullptr);
  // The new vault has its own files; nothing of the first is visible.
  EXPECT_FALSE(keyring_get(CredentialRef::keyring("k")));
  EXPECT_EQ(first->get("k"), "v");
}

TEST_F(CredentialStoreTest, ProviderKeyCandidates) {
  struct Case {
    std::string id;
    bool include;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"openai", true, {"env:VANTRO_OPENAI_API_KEY", "env:OPENAI_API_KEY", "keyring:openai"}},
      {"xai", true, {"env:VANTRO_XAI_API_KEY", "env:XAI_API_KEY", "keyring:xai"}},
      {"gemini",
       true,
       {"env:VANTRO_GEMINI_API_KEY", "env:GEMINI_API_KEY", "env:GOOGLE_API_KEY", "env:GOOGLE_GENERATIVE_AI_API_KEY",
        "keyring:gemini"}},
      {"glm", true, {"env:VANTRO_GLM_API_KEY", "env:ZHIPUAI_API_KEY", "env:GLM_API_KEY", "keyring:glm"}},
      {"bedrock",
       true,
       {"env:VANTRO_BEDROCK_API_KEY", "env:AWS_SECRET_ACCESS_KEY", "env:BEDROCK_API_KEY", "keyring:bedrock"}},
      {"OpenAI", true, {"env:VANTRO_OPENAI_API_KEY", "env:OPENAI_API_KEY", "keyring:OpenAI"}},
      {"openai", false, {"keyring:openai"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(provider_env_candidates(c.id, c.include)), c.expected) << c.id;

  EXPECT_EQ(provider_key_variable("VANTRO_", "my-llm.beta"), "VANTRO_MY_LLM_BETA_API_KEY");
  EXPECT_EQ(provider_key_variable("", "a b_c9é"), "A_B_C9__API_KEY");
}

TEST_F(CredentialStoreTest, AwsCredentialsComeFromTheProcessEnvironmentOnly) {
  ScopedEnv id("AWS_ACCESS_KEY_ID", "AKID");
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", " ");
  ScopedEnv token("AWS_SESSION_TOKEN", std::nullopt);
  ScopedEnv region("AWS_REGION", std::nullopt);
  EXPECT_EQ(aws_credentials(), std::nullopt);
  install_env_overrides({{"AWS_SECRET_ACCESS_KEY", "from-table"}});
  EXPECT_EQ(aws_credentials(), std::nullopt);

  ScopedEnv real_secret("AWS_SECRET_ACCESS_KEY", "SECRET ");
  auto creds = aws_credentials();
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->access_key_id, "AKID");
  EXPECT_EQ(creds->secret_access_key, "SECRET ");
  EXPECT_EQ(creds->session_token, std::nullopt);
  EXPECT_EQ(creds->region, "us-east-1");

  ScopedEnv with_token("AWS_SESSION_TOKEN", "TOKEN");
  ScopedEnv with_region("AWS_REGION", "eu-west-1");
  creds = make_credential_store()->aws_credentials();
  EXPECT_EQ(creds->session_token, "TOKEN");
  EXPECT_EQ(creds->region, "eu-west-1");
}

TEST(ReadEnvTest, AbsentBlankAndNonUtf8AreNothing) {
  ScopedEnv blank("VANTRO_T_READ", "\t \n");
  EXPECT_EQ(read_env_nonempty("VANTRO_T_READ"), std::nullopt);
  ScopedEnv bad("VANTRO_T_READ", std::string("\xff", 1));
  EXPECT_EQ(read_env_nonempty("VANTRO_T_READ"), std::nullopt);
  ScopedEnv good("VANTRO_T_READ", " v ");
  EXPECT_EQ(read_env_nonempty("VANTRO_T_READ"), " v ");
}

}  // namespace
}  // namespace vantro::credential
