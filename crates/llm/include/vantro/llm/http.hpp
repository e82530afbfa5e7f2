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
  // Set by `apply_auth_header`; the transport refuses to send such a request over plain HTTP to a
  // host other than loopback.
  bool carries_credential = false;
  // Passed once the transfer is ready and before its first byte goes out; a refusal fails the post as
  // cancelled, with nothing sent.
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
  std::optional<credential::AwsCredentials> aws;
};

std::string join_endpoint(const ClientSettings& settings, std::string_view path);
HttpRequest json_request(std::string url, std::string body);
HttpRequest apply_auth_header(HttpRequest request, const ClientSettings& settings,
                              std::optional<std::string_view> kind_header);
// Appends the wiring's extra headers, in the settings' order.
HttpRequest apply_extra_headers(HttpRequest request, const ClientSettings& settings);

// Percent-encodes everything but ASCII letters, digits and "-._~".
std::string percent_encode(std::string_view text);

}  // namespace vantro::llm
