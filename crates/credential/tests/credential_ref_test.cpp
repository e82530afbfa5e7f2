#include <gtest/gtest.h>

#include "vantro/credential/credential_error.hpp"
#include "vantro/credential/credential_ref.hpp"

namespace vantro::credential {
namespace {

TEST(CredentialRefTest, ParsesBothSchemesAndKeepsTheNameByteForByte) {
  struct Case {
    std::string text;
    CredentialSource source;
    std::string name;
    std::string formatted;
  };
  const Case cases[] = {
      {"env:OPENAI_API_KEY", CredentialSource::Env, "OPENAI_API_KEY", "env:OPENAI_API_KEY"},
      {"  keyring:openai \t", CredentialSource::Keyring, "openai", "keyring:openai"},
      {"env: X", CredentialSource::Env, " X", "env: X"},
      {"keyring:a:b", CredentialSource::Keyring, "a:b", "keyring:a:b"},
      {"\u3000env:X\u00a0", CredentialSource::Env, "X", "env:X"},
  };
  for (const auto& c : cases) {
    auto parsed = CredentialRef::parse(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->source, c.source) << c.text;
    EXPECT_EQ(parsed->name, c.name) << c.text;
    EXPECT_EQ(parsed->fmt(), c.formatted) << c.text;
  }
}

TEST(CredentialRefTest, MalformedTextsNameTheirFault) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"OPENAI_API_KEY",
       "credential must name its source: env:YOUR_VAR or keyring:<name>; secrets are never read from configuration "
       "files"},
      {"Env:X", "unknown credential scheme \"Env\"; use env:VAR or keyring:NAME"},
      {"file:x", "unknown credential scheme \"file\"; use env:VAR or keyring:NAME"},
      {":x", "unknown credential scheme \"\"; use env:VAR or keyring:NAME"},
      {"env:", "unknown credential scheme \"env\"; use env:VAR or keyring:NAME"},
      {"keyring:  ", "unknown credential scheme \"keyring\"; use env:VAR or keyring:NAME"},
  };
  for (const auto& c : cases) {
    auto parsed = CredentialRef::parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message) << c.text;
  }
}

TEST(CredentialErrorTest, DisplayTexts) {
  const std::pair<CredentialError, std::string> cases[] = {
      {CredentialError::NotSet{CredentialRef::keyring("openai")}, "credential keyring:openai is not set"},
      {CredentialError::KeyringEntry{"a \"b\"\n", "Data is not UTF-8 encoded"},
       "keyring entry \"a \\\"b\\\"\\n\" failed: Data is not UTF-8 encoded"},
      {CredentialError::Storage{"/s/.key.enc", "No such file"}, "密钥存储文件操作失败于 /s/.key.enc: No such file"},
      {CredentialError::Crypto{"blob 太短，不可能是合法密文"}, "密钥加密/解密失败：blob 太短，不可能是合法密文"},
      {CredentialError::MasterKey{"x"}, "master key 不可用：x"},
      {CredentialError::EnvReadOnly{"VANTRO_TOKEN"},
       "VANTRO_TOKEN cannot be written from here; set the environment variable in your shell"},
      {CredentialError::Unsupported{"set", "keyring:x"}, "this credential store does not support set for keyring:x"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace vantro::credential
