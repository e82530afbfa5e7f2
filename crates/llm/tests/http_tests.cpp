#include <gtest/gtest.h>

#include "vantro/llm/http.hpp"
#include "vantro/llm/transport.hpp"

namespace vantro::llm {
namespace {

TEST(JoinEndpoint, SlashesAndQuery) {
  ClientSettings s;
  for (const std::string base : {"https://h/v1", "https://h/v1/", "https://h/v1///"}) {
    s.base_url = base;
    EXPECT_EQ(join_endpoint(s, "chat/completions"), "https://h/v1/chat/completions");
    EXPECT_EQ(join_endpoint(s, "//chat/completions"), "https://h/v1/chat/completions");
  }
  s.base_url = "https://h/v1/";
  s.query = {{"api-version", "2024"}, {"k", "x y\xC3\xA9"}};
  EXPECT_EQ(join_endpoint(s, "/chat"), "https://h/v1/chat?api-version=2024&k=x%20y%C3%A9");
  s.base_url = "https://h/v1?tenant=a";
  EXPECT_EQ(join_endpoint(s, "chat"), "https://h/v1?tenant=a/chat&api-version=2024&k=x%20y%C3%A9");
}

TEST(ApplyAuthHeader, ChoosesTheHeader) {
  ClientSettings s;
  s.base_url = "https://h";
  HttpRequest plain = apply_auth_header(json_request("https://h/x", "{}"), s, "x-api-key");
  EXPECT_EQ(plain.headers, (NameValueList{{"content-type", "application/json"}}));
  EXPECT_FALSE(plain.carries_credential);

  s.api_key = "k1";
  EXPECT_EQ(apply_auth_header(HttpRequest{}, s, std::nullopt).headers, (NameValueList{{"authorization", "Bearer k1"}}));
  EXPECT_EQ(apply_auth_header(HttpRequest{}, s, "x-goog-api-key").headers, (NameValueList{{"x-goog-api-key", "k1"}}));
  s.auth_header = "api-key";
  HttpRequest custom = apply_auth_header(HttpRequest{}, s, "x-api-key");
  EXPECT_EQ(custom.headers, (NameValueList{{"api-key", "k1"}}));
  EXPECT_TRUE(custom.carries_credential);

  s.headers = {{"a", "1"}, {"b", "2"}};
  HttpRequest extra = apply_extra_headers(std::move(custom), s).header("z", "9");
  EXPECT_EQ(extra.headers, (NameValueList{{"api-key", "k1"}, {"a", "1"}, {"b", "2"}, {"z", "9"}}));
}

TEST(ValidateRequest, RefusesWhatCannotChangeOnRetry) {
  auto kind_of = [](HttpRequest r) {
    auto e = validate_request(r);
    return e ? std::optional<LlmErrorKind>(e->kind) : std::nullopt;
  };
  EXPECT_EQ(kind_of(json_request("https://api.example.com/v1", "{}")), std::nullopt);
  EXPECT_EQ(kind_of(json_request("not a url", "{}")), LlmErrorKind::BadRequest);
  EXPECT_EQ(kind_of(json_request("ftp://h/x", "{}")), LlmErrorKind::BadRequest);
  EXPECT_EQ(kind_of(json_request("https://h/x", "{}").header("x", "a\nb")), LlmErrorKind::BadRequest);
  EXPECT_EQ(kind_of(json_request("https://h/x", "{}").header("x", "a\x7f")), LlmErrorKind::BadRequest);
  EXPECT_EQ(kind_of(json_request("https://h/x", "{}").header("x", "a\tb")), std::nullopt);
  EXPECT_EQ(kind_of(json_request("https://h/x", "{}").header("bad name", "v")), LlmErrorKind::BadRequest);

  ClientSettings s;
  s.api_key = "secret-key";
  auto keyed = [&](std::string url) { return apply_auth_header(json_request(std::move(url), "{}"), s, std::nullopt); };
  EXPECT_EQ(kind_of(keyed("http://api.example.com/v1")), LlmErrorKind::BadRequest);
  EXPECT_EQ(kind_of(keyed("http://127.0.0.1:8080/v1")), std::nullopt);
  EXPECT_EQ(kind_of(keyed("http://localhost/v1")), std::nullopt);
  EXPECT_EQ(kind_of(keyed("http://[::1]:1/v1")), std::nullopt);
  EXPECT_EQ(kind_of(keyed("http://127.0.0.9/v1")), std::nullopt);
  // Names that only look like loopback resolve wherever their owner points them.
  EXPECT_EQ(kind_of(keyed("http://127.attacker.example/v1")), LlmErrorKind::BadRequest);
  EXPECT_EQ(kind_of(keyed("http://127.0.0.1.attacker.example/v1")), LlmErrorKind::BadRequest);
  EXPECT_EQ(kind_of(keyed("https://api.example.com/v1")), std::nullopt);

  auto leak = validate_request(keyed("https://h/x").header("x-extra", "sk-live\r\n"));
  ASSERT_TRUE(leak);
  EXPECT_EQ(leak->message.find("sk-live"), std::string::npos);
}

// A credential goes over plain HTTP to loopback, and to a private-network address only where the provider
// allows it; a key written among the wiring's headers is a credential like the provider's own.
TEST(ValidateRequest, PlainHttpCredentialsAndTheirLeave) {
  struct Case {
    const char* url;
    bool allowed;
    std::optional<std::string> header;  // a wiring header carrying the secret; none: the provider's key
    const char* refusal;                // empty: sent
  } cases[] = {
      {"http://192.168.1.20:8000/v1", false, std::nullopt,
       "refusing to send a credential over plain HTTP to 192.168.1.20 (a private-network address: set "
       "plain_http_private_network: true in the provider's entry to allow it)"},
      {"http://192.168.1.20:8000/v1", true, std::nullopt, ""},
      {"http://10.1.2.3/v1", true, std::nullopt, ""},
      {"http://172.31.255.1/v1", true, std::nullopt, ""},
      {"http://169.254.10.1/v1", true, std::nullopt, ""},
      {"http://[fd12::1]:8000/v1", true, std::nullopt, ""},
      {"http://172.32.0.1/v1", true, std::nullopt, "refusing to send a credential over plain HTTP to 172.32.0.1"},
      {"http://8.8.8.8/v1", true, std::nullopt, "refusing to send a credential over plain HTTP to 8.8.8.8"},
      // A name may resolve anywhere, whatever it looks like.
      {"http://gpu.lan/v1", true, std::nullopt, "refusing to send a credential over plain HTTP to gpu.lan"},
      {"http://192.168.1.20.example.com/v1", true, std::nullopt,
       "refusing to send a credential over plain HTTP to 192.168.1.20.example.com"},
      {"http://api.example.com/v1", false, "Authorization",
       "refusing to send a credential over plain HTTP to api.example.com"},
      {"http://api.example.com/v1", false, "Proxy-Authorization",
       "refusing to send a credential over plain HTTP to api.example.com"},
      {"http://api.example.com/v1", false, "X-Api-Key",
       "refusing to send a credential over plain HTTP to api.example.com"},
      {"http://api.example.com/v1", false, "api-key",
       "refusing to send a credential over plain HTTP to api.example.com"},
      {"http://api.example.com/v1", false, "X-Auth-Token",
       "refusing to send a credential over plain HTTP to api.example.com"},
      {"http://api.example.com/v1", false, "Ocp-Apim-Subscription-Key",
       "refusing to send a credential over plain HTTP to api.example.com"},
      {"http://api.example.com/v1", false, "X-Request-Id", ""},
      {"http://192.168.1.20/v1", true, "Authorization", ""},
      {"http://127.0.0.1:8080/v1", false, "Authorization", ""},
      {"https://api.example.com/v1", false, "Authorization", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.header.value_or("key"));
    ClientSettings s;
    s.plain_http_private_network = c.allowed;
    if (c.header) {
      s.headers = {{*c.header, "sk-secret"}};
    } else {
      s.api_key = "sk-secret";
    }
    auto refused =
        validate_request(apply_extra_headers(apply_auth_header(json_request(c.url, "{}"), s, std::nullopt), s));
    EXPECT_EQ(refused ? refused->message : "", c.refusal);
  }
}

// The transport takes a URL apart once; what it then checks per request still holds for every request.
TEST(ValidateRequest, TheTransportChecksEveryRequestToTheSameUrl) {
  auto transport = make_curl_transport();
  ClientSettings s;
  s.api_key = "secret-key";
  auto refused = [&](HttpRequest r) {
    auto sent = transport->post_stream(std::move(r), {});
    return !sent && sent.error().kind == LlmErrorKind::BadRequest;
  };
  const std::string url = "http://api.example.com/v1";
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(refused(apply_auth_header(json_request(url, "{}"), s, std::nullopt)));
    EXPECT_TRUE(refused(json_request(url, "{}").header("x", "a\nb")));
    EXPECT_TRUE(refused(json_request(url, "{}").header("bad name", "v")));
    EXPECT_TRUE(refused(json_request("ftp://api.example.com/v1", "{}")));
    EXPECT_TRUE(refused(json_request("not a url", "{}")));
  }
}

// Whatever URL the transport saw before, a request is refused with the words the check gives it alone: an
// empty URL first of all, and a host that changes between requests.
TEST(ValidateRequest, TheTransportRefusesInTheWordsOfTheCheck) {
  auto transport = make_curl_transport();
  ClientSettings s;
  s.api_key = "secret-key";
  const auto keyed = [&](std::string url) {
    return apply_auth_header(json_request(std::move(url), "{}"), s, std::nullopt);
  };
  for (const HttpRequest& request :
       {json_request("", "{}"), keyed("http://one.example/v1"), keyed("http://two.example/v1"), json_request("", "{}"),
        keyed("http://one.example/v1"), json_request("ftp://h/x", "{}")}) {
    auto sent = transport->post_stream(request, {});
    const auto alone = validate_request(request);
    ASSERT_TRUE(alone);
    ASSERT_FALSE(sent) << request.url;
    EXPECT_EQ(sent.error().message, alone->message) << request.url;
  }
}

}  // namespace
}  // namespace vantro::llm
