#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "../src/oauth_credentials.hpp"
#include "../src/oauth_records.hpp"
#include "vantro/codec/parse.hpp"
#include "vantro/mcp/oauth.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::mcp {
namespace {

using testing::must;

template <class T>
std::string outcome(const std::expected<T, std::string>& read) {
  return read ? "ok" : read.error();
}

struct BodyCase {
  const char* body;
  const char* result;
};

TEST(OAuthRecords, ReplyBodiesReadOrRefused) {
  using detail::read_auth_server_metadata;
  const BodyCase metadata[] = {
      {R"({"authorization_endpoint":"a","token_endpoint":"t"})", "ok"},
      {R"({"authorization_endpoint":"a"})", "missing field `token_endpoint` at line 1 column 30"},
      {R"(["a","t"])", "invalid type: sequence, expected struct McpAuthServerMetadata at line 1 column 0"},
      {R"({"authorization_endpoint":"a","token_endpoint":"t","issuer":"i","issuer":"j"})",
       "duplicate field `issuer` at line 1 column 72"},
      {R"({"authorization_endpoint":"a","token_endpoint":"t","scopes_supported":"read"})",
       "invalid type: string \"read\", expected a sequence at line 1 column 76"},
      {R"({"authorization_endpoint":"a","token_endpoint":"t"} x)", "trailing characters at line 1 column 53"},
  };
  for (const auto& c : metadata) EXPECT_EQ(outcome(read_auth_server_metadata(c.body)), c.result) << c.body;
  const BodyCase resource[] = {
      {R"({"authorization_servers":["https://a"],"x":1})", "ok"},
      {R"([null,null,["https://a"],null])", "ok"},
      {R"([null,null,["https://a"]])",
       "invalid length 3, expected struct ProtectedResourceMetadata with 4 elements at line 1 column 25"},
      {R"([null,null,null,null,null])", "trailing characters at line 1 column 22"},
  };
  for (const auto& c : resource) EXPECT_EQ(outcome(detail::read_resource_metadata(c.body)), c.result) << c.body;
  const BodyCase token[] = {
      {R"({"access_token":"a","token_type":"bearer","expires_in":3600})", "ok"},
      // Any value may be a secret: the texts say what kind of value was found, never the value.
      {R"({"access_token":"a","token_type":"bearer","expires_in":"3600"})",
       "invalid type: string, expected u64 at line 1 column 61"},
      {R"({"access_token":"a","token_type":"bearer","expires_in":1.5})",
       "invalid type: floating point, expected u64 at line 1 column 58"},
      {R"({"access_token":"a","token_type":"bearer","expires_in":-1})",
       "invalid value: integer, expected u64 at line 1 column 57"},
      {R"("eyJ.secret, \"expected\" `x`")",
       "invalid type: string, expected struct McpOAuthTokenReply at line 1 column 30"},
      {R"({"access_token":12345,"token_type":"bearer"})",
       "invalid type: integer, expected a string at line 1 column 21"},
      {R"({"token_type":"bearer"})", "missing field `access_token` at line 1 column 23"},
      // The token goes into a request header.
      {R"({"access_token":"a\r\nX-Injected: 1","token_type":"bearer"})",
       "access_token holds a character a request header cannot carry"},
      {R"({"access_token":"a b","token_type":"bearer"})",
       "access_token holds a character a request header cannot carry"},
      {R"({"access_token":"a\u0000","token_type":"bearer"})",
       "access_token holds a character a request header cannot carry"},
  };
  for (const auto& c : token) EXPECT_EQ(outcome(detail::read_token_reply(c.body)), c.result) << c.body;
  const BodyCase error[] = {
      {R"(["invalid_grant"])", "ok"},
      {R"({"error":"slow_down","x":[]})", "ok"},
      {R"(["invalid_grant",null,null,null])", "trailing characters at line 1 column 28"},
      {R"({"error_description":"d"})", "missing field `error` at line 1 column 25"},
  };
  for (const auto& c : error) EXPECT_EQ(outcome(detail::read_error_response(c.body)), c.result) << c.body;
  EXPECT_EQ(outcome(detail::read_registration_response(R"({"client_id":"c"})")),
            "missing field `redirect_uris` at line 1 column 17");
  EXPECT_EQ(outcome(detail::read_registration_response(R"({"client_id":"c","client_secret":7,"redirect_uris":[]})")),
            "invalid type: integer, expected a string at line 1 column 34");
}

TEST(OAuthRecords, ReadValuesKeepWhatTheSignInUses) {
  const auto metadata = must(detail::read_auth_server_metadata(
      R"({"authorization_endpoint":"a","token_endpoint":"t","authorization_response_iss_parameter_supported":true,)"
      R"("client_id_metadata_document_supported":false})"));
  ASSERT_NE(metadata.additional.find("authorization_response_iss_parameter_supported"), nullptr);
  EXPECT_TRUE(metadata.additional.find("authorization_response_iss_parameter_supported")->as_bool());
  EXPECT_FALSE(metadata.issuer.has_value());
  const auto reply = must(detail::read_token_reply(
      R"({"access_token":"a","token_type":"BeArEr","scope":null,"id_token":"x","expires_in":null})"));
  EXPECT_EQ(reply.token_type, "bearer");
  EXPECT_FALSE(reply.scope.has_value());
  EXPECT_FALSE(reply.expires_in.has_value());
  EXPECT_EQ(codec::to_json(reply.extra), R"({"id_token":"x"})");
  const auto refused = must(detail::read_error_response(R"(["invalid_grant"])"));
  EXPECT_EQ(refused.error, "invalid_grant");
  EXPECT_FALSE(refused.error_description.has_value());
  const auto registered = must(detail::read_registration_response(
      R"({"client_id":"c","client_secret":"s","redirect_uris":["http://127.0.0.1:1/cb"],"client_id_issued_at":1})"));
  EXPECT_EQ(registered.client_secret, "s");
  EXPECT_EQ(codec::to_json(registered.extra), R"({"client_id_issued_at":1})");
}

// A token reply's scope text: split at every single space, nothing trimmed or dropped.
TEST(OAuthRecords, ScopeTextSplitsAtEverySpace) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<std::string, V>> cases{
      {"read write", {"read", "write"}},
      {"read  write", {"read", "", "write"}},
      {"", {""}},
      {" read", {"", "read"}},
      {"read ", {"read", ""}},
      {"a\tb", {"a\tb"}},
  };
  for (const auto& [text, scopes] : cases) EXPECT_EQ(detail::scopes_from_text(text), scopes) << '"' << text << '"';
}

// Bytes written by the hand-written encoder this reader replaced: every value, the kept members of the
// token reply included, reads back and is written again unchanged (the token type lower-cased, as before).
TEST(OAuthRecords, CredentialsFromTheEarlierEncoderLoadUnchanged) {
  const std::string tail = R"("expires_in":18446744073709551615,"refresh_token":"","scope":"x  y","z":1.5,"b":null,)"
                           R"("big":1.8446744073709552e19,"neg":-5,"f":1e300,"s":"\u0000)"
                           "\xe2\x80\xa8"
                           R"(","deep":[[[{"k":{}}]]],"e":[]},)"
                           R"("granted_scopes":["x","","y"],"token_received_at":0,"issuer":"https://i/"})";
  const std::string head = R"({"client_id":"c\"1","token_response":{"access_token":"a)"
                           "\xc3\xa9"
                           R"(\u0001\"\\/","token_type":")";
  EXPECT_EQ(encode_credentials(must(decode_credentials(head + "Bearer\"," + tail))), head + "bearer\"," + tail);
  const std::string empty =
      R"({"client_id":"c","token_response":null,"granted_scopes":[],"token_received_at":null,"issuer":null})";
  EXPECT_EQ(encode_credentials(must(decode_credentials(empty))), empty);
}

}  // namespace
}  // namespace vantro::mcp
