#pragma once
// The HTTP request record and the request-building helpers of the send steps.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantro/config/model_records.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/llm/send_gate.hpp"

namespace vantro::llm {

using NameValueList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  NameValueList headers;  // sent in list order
  std::string body;
  // Set by `apply_auth_header` and by an extra header that carries a credential; the transport refuses to
  // send such a request over plain HTTP to a host other than loopback, or a private-network address
  // when `plain_http_private_network` allows it.
  bool carries_credential = false;
  bool plain_http_private_network = false;
  // Passed once the request's head has gone and before its body goes; a refusal fails the post as cancelled,
  // with the body never sent.
  SendGatePtr send_gate;

  HttpRequest& header(std::string name, std::string value) &;
  HttpRequest&& header(std::string name, std::string value) &&;
};

// The settings one provider client holds, shared by its send steps.
struct ClientSettings {
  std::string base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> auth_header;
  NameValueList query;    // ascending by name
  NameValueList headers;  // ascending by name
  config::ThinkingCapability thinking;
  std::optional<bool> vision;
  // The chat kinds write a call's output cap as "max_completion_tokens" instead of "max_tokens" (models
  // that refuse the older field).
  bool max_completion_tokens = false;
  // The chat kinds' cap on a call's output cap: the model's own limit (the native kinds get it on their own).
  std::optional<std::uint64_t> chat_output_limit;
  // The provider lets its credential go over plain HTTP to a private-network address.
  bool plain_http_private_network = false;
  std::optional<credential::AwsCredentials> aws;
};

std::string join_endpoint(const ClientSettings& settings, std::string_view path);
HttpRequest json_request(std::string url, std::string body);
HttpRequest apply_auth_header(HttpRequest request, const ClientSettings& settings,
                              std::optional<std::string_view> kind_header);
// Appends the wiring's extra headers, in the settings' order; one that carries a credential (see
// `is_credential_header`) marks the request as carrying one.
HttpRequest apply_extra_headers(HttpRequest request, const ClientSettings& settings);

// Whether a header's value is a credential: the secret names of `is_secret_key_name` ("Authorization",
// "Proxy-Authorization", "X-Api-Key", "api-key"), and "Cookie", any name with "auth" in it, and names
// ending in "-token", "_token", "-key" or "_key".
bool is_credential_header(std::string_view name);

// Percent-encodes everything but ASCII letters, digits and "-._~".
std::string percent_encode(std::string_view text);

}  // namespace vantro::llm
