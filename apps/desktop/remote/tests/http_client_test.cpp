// Pins, the client's refusal to build without them, reason phrases and the default credential name.
#include <gtest/gtest.h>

#include "vantro/desktop/remote/http_client.hpp"
#include "vantro/desktop/remote/remote_engine.hpp"

namespace vantro::desktop::remote {
namespace {

const std::string kDigits = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
constexpr const char* kLength = "certificate_sha256 必须是 64 位十六进制 SHA-256";
constexpr const char* kHex = "certificate_sha256 包含非十六进制字符";

TEST(CertificatePin, ParsesDigitsWithOrWithoutColons) {
  std::string pairs;
  for (std::size_t i = 0; i < kDigits.size(); i += 2) pairs += (i ? ":" : "") + kDigits.substr(i, 2);
  ASSERT_EQ(pairs.size(), 95u);
  const auto plain = parse_certificate_pin(kDigits);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0], 0x00);
  EXPECT_EQ((*plain)[5], 0x55);
  EXPECT_EQ((*plain)[31], 0xff);
  EXPECT_EQ(parse_certificate_pin(pairs), plain);

  const struct {
    std::string text;
    const char* error;
  } refused[] = {
      {kDigits + " ", kLength},
      {kDigits + "\n", kLength},
      {kDigits.substr(0, 63), kLength},
      {kDigits.substr(0, 63) + "\xC3\xA9", kLength},  // 65 bytes
      {kDigits.substr(0, 63) + "g", kHex},
      {kDigits.substr(0, 62) + "\xC3\xA9", kHex},  // 64 bytes, not ASCII
      {kDigits.substr(0, 63) + " ", kHex},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_certificate_pin(c.text).error(), c.error);
  }
}

TEST(DaemonClient, HttpsNeedsValidPinsHttpIgnoresThem) {
  EXPECT_EQ(build_daemon_client("https", {}).error(), "HTTPS daemon 必须至少配置一个 certificate_sha256");
  // The first bad pin decides.
  EXPECT_EQ(build_daemon_client("https", {kDigits, "abc"}).error(), kLength);
  EXPECT_EQ(build_daemon_client("https", {"abc", kDigits.substr(0, 63) + "g"}).error(), kLength);
  EXPECT_TRUE(build_daemon_client("https", {kDigits}));
  EXPECT_TRUE(build_daemon_client("http", {"not a pin"}));
}

TEST(DaemonClient, StatusTextsAndDefaultCredential) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(502), "502 Bad Gateway");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  // The first 8 bytes of SHA-256("https://127.0.0.1:7777").
  const auto name = default_daemon_credential("https://127.0.0.1:7777");
  ASSERT_TRUE(name.starts_with("keyring:desktop-daemon-"));
  EXPECT_EQ(name, "keyring:desktop-daemon-bb646327d3fe9310");
  EXPECT_EQ(name, default_daemon_credential("https://127.0.0.1:7777"));
  EXPECT_NE(name, default_daemon_credential("https://127.0.0.1:7778"));
}

}  // namespace
}  // namespace vantro::desktop::remote
