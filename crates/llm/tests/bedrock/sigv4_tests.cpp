// The SigV4 signer against vectors of the published AWS test suite (a selection checked in as a
// fixture, its origin noted inside), and the details the Bedrock path relies on.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "vantro/codec/parse.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/llm/bedrock/sigv4.hpp"
#include "vantro/llm/json.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::llm::bedrock {
namespace {

Json suite() {
  std::ifstream in(std::string(VANTRO_BEDROCK_FIXTURES) + "/sigv4_suite.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return vantro::testing::must(codec::parse_json(text.str()));
}

std::string str(const Json& object, std::string_view key) { return std::string(object.find(key)->as_string()); }

TEST(SigV4, PublishedSuiteVectors) {
  const Json vectors = suite();
  const Json& config = *vectors.find("config");
  for (const Json& test : vectors.find("tests")->as_array()) {
    SCOPED_TRACE(str(test, "name"));
    const Json& request = *test.find("request");
    credential::AwsCredentials credentials{str(config, "accessKeyId"), str(config, "secretAccessKey"), std::nullopt,
                                           ""};
    NameValueList headers;
    for (const Json& pair : request.find("headers")->as_array()) {
      std::string name(pair.as_array()[0].as_string());
      std::string value(pair.as_array()[1].as_string());
      // The session token comes from the credentials, which sign it themselves.
      if (name == "X-Amz-Security-Token") {
        credentials.session_token = value;
        continue;
      }
      headers.emplace_back(std::move(name), std::move(value));
    }
    // The canonical query is the caller's: taken from the vector's canonical request.
    const std::string creq = str(test, "creq");
    const std::size_t first = creq.find('\n');
    const std::size_t second = creq.find('\n', first + 1);
    const std::string query = creq.substr(second + 1, creq.find('\n', second + 1) - second - 1);
    const std::string path = str(request, "path");
    const std::string body = str(request, "body");
    const std::string method = str(request, "method");
    const std::string region = str(config, "region");
    const std::string service = str(config, "service");
    const SigV4Request signing{method, path, query, headers, body, region, service, "20150830T123600Z"};
    const SigV4Signature signature = sigv4_signature(signing, credentials);
    EXPECT_EQ(signature.canonical_request, creq);
    EXPECT_EQ(signature.string_to_sign, str(test, "sts"));
    EXPECT_EQ(signature.authorization, str(test, "authz"));
  }
}

TEST(SigV4, BedrockPathTokenAndHeaderForms) {
  const credential::AwsCredentials plain{"AKID", "secret", std::nullopt, "us-east-1"};
  const NameValueList headers = {
      {"Host", "h:8080"}, {"Content-Type", " application/json  "}, {"x-amz-date", "20000229T000000Z"}};
  const SigV4Request request{
      "POST", "/model/a.b-c%3A0/converse-stream", "", headers, "", "us-east-1", "bedrock", "20000229T000000Z"};
  const SigV4Signature signature = sigv4_signature(request, plain);
  EXPECT_EQ(signature.canonical_request,
            "POST\n/model/a.b-c%253A0/converse-stream\n\ncontent-type:application/json\nhost:h:8080\n"
            "x-amz-date:20000229T000000Z\n\ncontent-type;host;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sigv4_sign(request, plain), (NameValueList{{"authorization", signature.authorization}}));
  // The same input in the same second signs the same.
  EXPECT_EQ(sigv4_sign(request, plain), sigv4_sign(request, plain));

  const credential::AwsCredentials session{"AKID", "secret", "tok", "us-east-1"};
  const NameValueList added = sigv4_sign(request, session);
  ASSERT_EQ(added.size(), 2U);
  EXPECT_EQ(added[1], (std::pair<std::string, std::string>{"x-amz-security-token", "tok"}));
  EXPECT_NE(added[0].second.find("SignedHeaders=content-type;host;x-amz-date;x-amz-security-token,"),
            std::string::npos);
  EXPECT_NE(added[0].second, signature.authorization);
}

TEST(SigV4, AmzDatesAndSegments) {
  EXPECT_EQ(format_amz_date(0), "19700101T000000Z");
  EXPECT_EQ(format_amz_date(-5), "19700101T000000Z");
  EXPECT_EQ(format_amz_date(951782400), "20000229T000000Z");
  EXPECT_EQ(format_amz_date(1440938160), "20150830T123600Z");
  EXPECT_EQ(encode_path_segments("/a b/ሴ//%3A"), "/a%20b/%E1%88%B4//%253A");
}

// RFC 4231's cases 1-4, 6 and 7 (keys of 20, 4, 131 bytes: the last hashed first), with keys of exactly one
// block and one byte more, and the empty key.
TEST(SigV4, HmacSha256KnownAnswers) {
  struct Row {
    std::string key;
    std::string message;
    std::string hex;
  };
  const std::string long_key(131, '\xaa');
  std::string counting;
  for (char c = 1; c <= 25; ++c) counting.push_back(c);
  const Row rows[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {long_key,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {std::string(64, 'a'), "x", "b65ca3a3235f948bc0e6bd747532c54a983b54ddad1a4d1bd8b958e065b1cab4"},
      {std::string(65, 'a'), "x", "5c8ad20f6d25c86ccfc9774f1c0ca49d3675f3a112d9905cce286e2636681b75"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hex);
    const auto mac = hmac_sha256(row.key, row.message);
    EXPECT_EQ(common::hex_encode(std::span<const unsigned char>(mac)), row.hex);
  }
}

}  // namespace
}  // namespace vantro::llm::bedrock
