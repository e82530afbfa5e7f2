#pragma once
// The HTTP request record and the request-building helpers of the send steps.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro::llm {

using NameValueList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  NameValueList headers;  // sent in list order
  std::string body;
  // Set by `apply_auth_header`; the transport refuses to send such a request over plain HTTP to a
  // host other than loopback.
  bool carries_credential = false;

  HttpRequest& header(std::string name, std::string value) &;
  HttpRequest&& header(std::string name, std::string value) &&;
};

// What the request builders read of one provider's client settings. The factory's full settings
// record (thinking capability, vision, AWS credentials) extends this when the clients arrive.
struct EndpointSettings {
  std::string base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> auth_header;
  NameValueList query;    // ascending by name
  NameValueList headers;  // ascending by name
};

std::string join_endpoint(const EndpointSettings& settings, std::string_view path);
HttpRequest json_request(std::string url, std::string body);
HttpRequest apply_auth_header(HttpRequest request, const EndpointSettings& settings,
                              std::optional<std::string_view> kind_header);
// Appends the wiring's extra headers, in the settings' order.
HttpRequest apply_extra_headers(HttpRequest request, const EndpointSettings& settings);

// Percent-encodes everything but ASCII letters, digits and "-._~".
std::string percent_encode(std::string_view text);

}  // namespace vantro::llm
