// The Bedrock client's signed send and the event stream of one answer.

#include "vantro/llm/bedrock/client.hpp"

#include <algorithm>
#include <chrono>

#include "../queued_stream.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/llm/bedrock/body.hpp"
#include "vantro/llm/bedrock/sigv4.hpp"

namespace vantro::llm::bedrock {
namespace {

class BedrockEventStream final : public QueuedStream {
 public:
  BedrockEventStream(std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids)
      : body_(std::move(body)), state_(Emitter({}, std::move(warnings)), std::move(ids)) {}

  const std::vector<std::string>& warnings() const { return state_.emitter.warnings(); }

 private:
  void pull() override {
    if (pending_.empty()) {
      read_chunk();
      return;
    }
    EventStreamMessage message = std::move(pending_.front());
    pending_.erase(pending_.begin());
    if (auto handled = handle_bedrock_event(message, state_); !handled) {
      fail(state_.emitter, std::move(handled.error()));
    } else {
      take(state_.emitter);
    }
  }

  void read_chunk() {
    auto chunk = body_->next();
    if (!chunk) {
      end_of_body();
    } else if (!*chunk) {
      fail(state_.emitter, std::move(chunk->error()));
    } else if (auto messages = decoder_.push(**chunk); !messages) {
      fail(state_.emitter, std::move(messages.error()));
    } else {
      pending_ = std::move(*messages);
    }
  }

  void end_of_body() {
    if (decoder_.has_partial()) state_.emitter.add_warning("eventstream ended mid-frame");
    state_.ids.fill_missing(state_.emitter);
    if (state_.usage) state_.emitter.push_event(std::move(*state_.usage));
    end(state_.emitter, state_.emitter.finish_checked(state_.stop));
  }

  ByteStreamPtr body_;
  EventStreamDecoder decoder_;
  std::vector<EventStreamMessage> pending_;
  BedrockStreamState state_;
};

// The text after "://" up to the next "/".
std::string_view url_host(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return url.substr(0, url.find('/'));
}

// The path the request goes to, from the "/" after the host (a base URL's own path included) up to
// the query.
std::string_view url_path(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (slash == std::string_view::npos) return "/";
  return url.substr(slash, url.find('?', slash) - slash);
}

// The wiring's query as the signature wants it: names and values encoded, pairs sorted.
std::string canonical_query(const NameValueList& query) {
  NameValueList encoded;
  for (const auto& [name, value] : query) encoded.emplace_back(percent_encode(name), percent_encode(value));
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

}  // namespace

std::int64_t system_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

ProviderStreamPtr bedrock_event_stream(std::vector<std::string> warnings, ByteStreamPtr body, ToolIdGuard ids) {
  return std::make_unique<BedrockEventStream>(std::move(warnings), std::move(body), std::move(ids));
}

std::vector<std::string> bedrock_stream_warnings(const ProviderStream& stream) {
  if (const auto* bedrock = dynamic_cast<const BedrockEventStream*>(&stream)) return bedrock->warnings();
  return {};
}

BedrockClient::BedrockClient(std::shared_ptr<const ClientSettings> settings, std::shared_ptr<Transport> transport,
                             std::string region, credential::AwsCredentials credentials,
                             std::optional<std::uint64_t> max_output_tokens, Clock clock)
    : settings_(std::move(settings)),
      transport_(std::move(transport)),
      region_(std::move(region)),
      credentials_(std::move(credentials)),
      max_output_tokens_(max_output_tokens),
      clock_(std::move(clock)) {}

std::expected<ProviderStreamPtr, LlmError> BedrockClient::stream(ChatRequest request, std::stop_token stop) {
  std::vector<std::string> warnings;
  const std::string body = codec::to_json(build_bedrock_body(request, *settings_, max_output_tokens_, warnings));
  std::string_view base = settings_->base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  HttpRequest http;
  // A model of "." or ".." would be a dot segment that the URL parser folds away.
  std::string model = percent_encode(request.model);
  if (model == "." || model == "..") model = model == "." ? "%2E" : "%2E%2E";
  http.url = std::string(base) + "/model/" + model + "/converse-stream";
  const std::string query = canonical_query(settings_->query);
  if (!query.empty()) http.url += "?" + query;
  http.body = body;
  const std::string date = format_amz_date(clock_());
  http.headers = {
      {"host", std::string(url_host(http.url))}, {"content-type", "application/json"}, {"x-amz-date", date}};
  // The wiring's headers are signed too, so a gateway that checks them sees them untouched.
  http = apply_extra_headers(std::move(http), *settings_);
  const SigV4Request signing{"POST", url_path(http.url), query, http.headers, http.body, region_, "bedrock", date};
  for (auto& header : sigv4_sign(signing, credentials_)) http.headers.push_back(std::move(header));
  // The signature is a credential: the transport keeps it off plain HTTP to other hosts.
  http.carries_credential = true;
  http.plain_http_private_network = settings_->plain_http_private_network;
  http.send_gate = request.send_gate;
  auto response = transport_->post_stream(std::move(http), std::move(stop));
  if (!response) return std::unexpected(std::move(response.error()));
  return bedrock_event_stream(std::move(warnings), std::move(*response),
                              ToolIdGuard::for_request(request, tool_ids_.get()));
}

}  // namespace vantro::llm::bedrock
