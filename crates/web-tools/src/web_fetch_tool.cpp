// web_fetch: the call's steps, hop by hop, and the text the model reads.

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "fetch_guard.hpp"
#include "http_exchange.hpp"
#include "url_parts.hpp"
#include "vantro/common/http_status.hpp"
#include "vantro/common/escape.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/args/net.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"
#include "vantro/web_tools/strip_html.hpp"
#include "vantro/web_tools/web_fetch.hpp"

namespace vantro::web_tools {
namespace {

using tool_api::ToolOutput;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodyLimit = 262144;
constexpr std::size_t kErrorBodyLimit = 2048;
constexpr std::size_t kRedirectLimit = 10;
constexpr std::string_view kInterrupted = "fetch interrupted";

std::string pinned_entry(const std::string& host, const std::string& port, const std::vector<IpAddress>& addresses) {
  std::string entry = host + ":" + port + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ',';
    entry += addresses[i].v6 ? "[" + addresses[i].text() + "]" : addresses[i].text();
  }
  return entry;
}

using Addresses = std::expected<std::vector<IpAddress>, std::string>;

// The addresses of a name, or nothing when the call's time ran out or it was cancelled first. The lookup
// runs on a thread of its own, which owns all it touches: a name server that never answers must not hold
// the call past its time limit or its cancellation.
std::optional<Addresses> lookup(const FetchOptions& options, const std::string& host, Clock::time_point deadline,
                                const std::stop_token& stop) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<Addresses> answer;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, resolve = options.resolve, host] {
      Addresses found = resolve(host);
      const std::lock_guard lock(shared->mutex);
      shared->answer = std::move(found);
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Addresses(std::unexpected("cannot resolve " + host + ": " + e.what()));
  }
  std::unique_lock lock(shared->mutex);
  shared->done.wait_until(lock, stop, deadline, [&] { return shared->answer.has_value(); });
  return std::move(shared->answer);
}

struct Hop {
  UrlParts url;
  std::string label;
};

class Fetch {
 public:
  Fetch(const FetchOptions& options, const tool_api::ToolContext& context, std::string url)
      : options_(options), context_(context), url_(std::move(url)), deadline_(Clock::now() + options.timeout) {}

  tool_api::ToolResult run(UrlParts first) {
    Hop hop{std::move(first), "the requested URL " + url_};
    while (true) {
      if (auto refusal = check_target(options_, hop.url, hop.label)) return ToolOutput::failed(std::move(*refusal));
      HttpCall call = base_call(hop);
      const std::string host = bare_host(hop.url.host);
      if (!IpAddress::parse(host)) {
        auto looked_up = lookup(options_, host, deadline_, context_.cancel);
        if (!looked_up) {
          if (context_.cancel.stop_requested()) return ToolOutput::cancelled_text(kInterrupted);
          return timed_out();
        }
        auto& addresses = *looked_up;
        if (!addresses) return ToolOutput::failed("cannot fetch " + url_ + ": " + addresses.error());
        for (const IpAddress& a : *addresses)
          if (auto klass = options_.classify(a)) return ToolOutput::failed(name_refusal(hop, host, a, *klass));
        call.pinned.push_back(pinned_entry(host, hop.url.port, *addresses));
      }
      if (context_.cancel.stop_requested()) return ToolOutput::cancelled_text(kInterrupted);
      HttpReply reply = perform_http(call);
      requested_.push_back(hop.url.normal);
      if (auto refusal = guard_.refusal()) return ToolOutput::failed(std::move(*refusal));
      switch (reply.failure) {
        case HttpReply::Failure::none: break;
        case HttpReply::Failure::cancelled: return ToolOutput::cancelled_text(kInterrupted);
        case HttpReply::Failure::timeout: return timed_out();
        case HttpReply::Failure::other: return ToolOutput::failed("cannot fetch " + url_ + ": " + reply.error);
      }
      if (common::is_redirect_status(reply.status) && !reply.location.empty()) {
        auto target = resolve_url(hop.url.normal, reply.location);
        if (target) {
          if (requested_.size() >= kRedirectLimit)
            return ToolOutput::failed("gave up after " + std::to_string(kRedirectLimit) + " redirects, the last to " +
                                      target->normal);
          hop = Hop{std::move(*target), {}};
          hop.label = "redirect hop " + std::to_string(requested_.size()) + ", " + requested_.back() + " \u2192 " +
                      hop.url.normal;
          continue;
        }
      }
      return answer(hop, std::move(reply));
    }
  }

 private:
  tool_api::ToolResult timed_out() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.timeout).count();
    return ToolOutput::failed(url_ + " did not respond within " + std::to_string(seconds) + "s");
  }

  std::string name_refusal(const Hop& hop, const std::string& host, const IpAddress& a, std::string_view klass) const {
    return refusal_message(hop.label, host + " resolves to " + a.text() + ", which is " + std::string(klass));
  }

  HttpCall base_call(const Hop& hop) {
    HttpCall call;
    call.url = hop.url.normal;
    call.headers = {"accept: text/html,text/plain,application/json;q=0.9,*/*;q=0.1"};
    call.user_agent = "vantro/0.1 (web_fetch)";
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    call.timeout = std::max(left, std::chrono::milliseconds(1));
    call.stop = context_.cancel;
    call.body_limit = [](long status, const std::string& type, const std::string& location) -> std::size_t {
      if (status >= 200 && status <= 299) return is_readable_content_type(type) ? kBodyLimit : 0;
      return common::is_redirect_status(status) && !location.empty() ? 0 : kErrorBodyLimit;
    };
    // The last word on every connection: the address libcurl is about to connect to.
    const std::string host = bare_host(hop.url.host);
    const bool numeric = IpAddress::parse(host).has_value();
    call.admit = [this, host, numeric, label = hop.label](const sockaddr* sa) {
      const auto ip = IpAddress::of(sa);
      if (!ip) return false;
      const auto klass = options_.classify(*ip);
      if (!klass) return true;
      guard_.record(
          refusal_message(label, numeric ? ip->text() + " is " + std::string(*klass)
                                         : host + " resolves to " + ip->text() + ", which is " + std::string(*klass)));
      return false;
    };
    return call;
  }

  tool_api::ToolResult answer(const Hop& hop, HttpReply reply) const {
    const std::string status = std::to_string(reply.status);
    if (reply.status < 200 || reply.status > 299) {
      const std::string body(common::trim_unicode_white_space(common::utf8_lossy(reply.body)));
      return ToolOutput::failed(url_ + " returned HTTP " + status + (body.empty() ? "" : ": " + strip_html(body)));
    }
    if (!is_readable_content_type(reply.content_type))
      return ToolOutput::failed(url_ + " returned " +
                                (reply.content_type.empty() ? std::string("no content type") : reply.content_type) +
                                ", which is not text this tool can read");
    std::string body = common::utf8_lossy(reply.body);
    if (reply.content_type.find("html") != std::string::npos) body = strip_html(body);
    std::string text = "requested_url: " + url_ + "\nfinal_url: " + hop.url.normal + "\nstatus: " + status +
                       "\ncontent_type: " + (reply.content_type.empty() ? "(missing)" : reply.content_type);
    if (reply.truncated) text += "\ntruncated: stopped at " + std::to_string(kBodyLimit / 1024) + "KB";
    if (reply.partial) text += "\npartial: the response stream ended with an error";
    text += "\n\n";
    text += common::trim_unicode_white_space(body);
    return tool_api::text_output_limited(context_, text, tool_api::TruncationHint::NotRetrievable);
  }

  const FetchOptions& options_;
  const tool_api::ToolContext& context_;
  std::string url_;
  Clock::time_point deadline_;
  FetchGuard guard_;
  std::vector<std::string> requested_;
};

class WebFetchTool final : public tool_api::BuiltinTool {
 public:
  explicit WebFetchTool(FetchOptions options) : BuiltinTool("web_fetch"), options_(std::move(options)) {}

  tool_api::ToolDefinition definition() const override {
    codec::JsonDocument url = codec::JsonDocument::object(
        {{"type", "string"}, {"minLength", 1}, {"description", "Full URL; must be http:// or https://"}});
    codec::JsonDocument required = codec::JsonDocument::array();
    required.push_back("url");
    return {"web_fetch",
            "Fetch a URL with HTTP GET and return its text, with HTML tags removed. Reads at most 256KB, gives up "
            "after 15 seconds, and only accepts text, HTML, JSON and XML responses. Reaches public addresses only "
            "\u2014 never this machine, a private network, or a link-local address.",
            codec::JsonDocument::object({{"type", "object"},
                                         {"properties", codec::JsonDocument::object({{"url", std::move(url)}})},
                                         {"required", std::move(required)},
                                         {"additionalProperties", false}})};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<tool_api::net::web_fetch::Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    const std::string url(common::trim_unicode_white_space(args->url));
    if (context.cancel.stop_requested()) return ToolOutput::cancelled_text(kInterrupted);
    if (!url.starts_with("http://") && !url.starts_with("https://"))
      return ToolOutput::failed(common::quote_escaped(url) + " is not an http:// or https:// URL");
    auto parsed = parse_url(url);
    if (!parsed) return ToolOutput::failed(common::quote_escaped(url) + " is not a valid URL: " + parsed.error());
    return Fetch(options_, context, url).run(std::move(*parsed));
  }

 private:
  FetchOptions options_;
};

}  // namespace

std::shared_ptr<const tool_api::Tool> make_web_fetch_tool(FetchOptions options) {
  return std::make_shared<WebFetchTool>(std::move(options));
}

}  // namespace vantro::web_tools
