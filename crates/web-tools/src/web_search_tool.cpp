// web_search: checks the call, builds the JSON-RPC request of the chosen service, sends it and reads the
// excerpt text out of the reply (a JSON body, or server-sent event lines).

#include <curl/curl.h>

#include "fetch_guard.hpp"
#include "http_exchange.hpp"
#include "url_parts.hpp"
#include "vantro/codec/writer.hpp"
#include "vantro/common/escape.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/tool_api/args/net.hpp"
#include "vantro/tool_api/registry/catalogue.hpp"
#include "vantro/tool_api/text.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/truncation.hpp"
#include "vantro/web_tools/web_search.hpp"

namespace vantro::web_tools {
namespace {

using codec::JsonDocument;
using tool_api::ToolOutput;
using Args = tool_api::net::web_search::Args;

constexpr std::size_t kReplyLimit = 262144;
constexpr std::size_t kStatusExcerpt = 500;

std::string provider_name(WebSearchProvider p) { return p == WebSearchProvider::exa ? "exa" : "parallel"; }

JsonDocument string_list(std::initializer_list<std::string_view> items) {
  JsonDocument list = JsonDocument::array();
  for (std::string_view item : items) list.push_back(std::string(item));
  return list;
}

JsonDocument exa_properties() {
  return JsonDocument::object(
      {{"query", JsonDocument::object({{"type", "string"},
                                       {"minLength", 1},
                                       {"description",
                                        "What to search for. Write it as a search query, not as a "
                                        "question to an assistant."}})},
       {"num_results", JsonDocument::object({{"type", "integer"},
                                             {"minimum", 1},
                                             {"maximum", 20},
                                             {"description", "How many results to draw on (default 8, maximum 20)"}})},
       {"mode", JsonDocument::object({{"type", "string"},
                                      {"enum", string_list({"auto", "fast", "deep"})},
                                      {"description",
                                       "`fast` for a quick lookup, `deep` when the answer needs "
                                       "several sources, `auto` (default) in between"}})},
       {"fresh", JsonDocument::object({{"type", "boolean"},
                                       {"description",
                                        "Crawl pages now instead of preferring cached copies. Slower; "
                                        "use it for things that changed recently"}})},
       {"max_chars", JsonDocument::object({{"type", "integer"},
                                           {"minimum", 500},
                                           {"maximum", 50000},
                                           {"description",
                                            "Cap on the returned text (default 10000). Raise it only "
                                            "when excerpts are being cut mid-thought"}})}});
}

JsonDocument parallel_properties() {
  return JsonDocument::object({{"query", JsonDocument::object({{"type", "string"},
                                                               {"minLength", 1},
                                                               {"description",
                                                                "The research objective sent to Parallel. State the "
                                                                "information needed and relevant constraints."}})}});
}

std::string percent_encoded(std::string_view text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

// Every occurrence of `secret` in `text` replaced by "***".
std::string without(std::string text, const std::optional<std::string>& secret) {
  if (!secret || secret->empty()) return text;
  for (const std::string& form : {*secret, percent_encoded(*secret)}) {
    for (std::size_t at = text.find(form); !form.empty() && at != std::string::npos; at = text.find(form, at + 3))
      text.replace(at, form.size(), "***");
  }
  return text;
}

// Only https carries a key off this machine.
bool key_may_travel(std::string_view endpoint) {
  // Not even an endpoint without a scheme, which the client would send to as http.
  auto url = parse_url(endpoint);
  if (!url) return false;
  if (url->scheme == "https") return true;
  const auto ip = IpAddress::parse(bare_host(url->host));
  return bare_host(url->host) == "localhost" || (ip && classify_address(*ip) == "a loopback address");
}

bool valid_header_value(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// The first Error or Text among the "data: " lines of an event stream.
McpReply scan_event_lines(std::string_view body) {
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? body.size() : end + 1;
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("data: ")) continue;
    McpReply reply = parse_mcp_reply(common::trim_unicode_white_space(line.substr(6)));
    if (!std::holds_alternative<McpReply::NoText>(reply.value)) return reply;
  }
  return {McpReply::NoText{}};
}

class WebSearchTool final : public tool_api::BuiltinTool {
 public:
  explicit WebSearchTool(WebSearchSettings settings) : BuiltinTool("web_search"), s_(std::move(settings)) {}

  tool_api::ToolDefinition definition() const override {
    const WebSearchProvider p = chosen_provider(s_);
    return {
        "web_search",
        "Search the web through " + provider_name(p) +
            " and get back relevant excerpts as text \u2014 for anything past your knowledge cutoff, anything "
            "version-specific, or anything you would otherwise be guessing about. The query is sent to a "
            "third-party search backend. Follow up with web_fetch when you need a whole page rather than excerpts.",
        JsonDocument::object({{"type", "object"},
                              {"properties", p == WebSearchProvider::exa ? exa_properties() : parallel_properties()},
                              {"required", string_list({"query"})},
                              {"additionalProperties", false}})};
  }

  tool_api::ToolResult execute(const tool_api::ToolContext& context, std::string_view arguments) const override {
    auto args = tool_api::parse_tool_args<Args>(arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    const std::string query(common::trim_unicode_white_space(args->query));
    if (query.empty()) return ToolOutput::failed_text("query is required");
    if (args->mode && *args->mode != "auto" && *args->mode != "fast" && *args->mode != "deep")
      return ToolOutput::failed("mode must be \"auto\", \"fast\" or \"deep\", not " +
                                common::quote_escaped(*args->mode));
    const WebSearchProvider p = chosen_provider(s_);
    const bool exa = p == WebSearchProvider::exa;
    const std::string name = provider_name(p);
    const std::optional<std::string>& key = exa ? s_.exa_key : s_.parallel_key;
    const std::string& base = exa ? s_.exa_url : s_.parallel_url;

    HttpCall call;
    call.url = base;
    if (exa && key)
      call.url += (base.find('?') == std::string::npos ? "?exaApiKey=" : "&exaApiKey=") + percent_encoded(*key);
    // The configured endpoint may name a key of its own, ahead of the one appended here.
    const std::string shown = without(redact_exa_key(call.url), key);
    const auto unreachable = [&](std::string_view why) {
      return ToolOutput::failed("cannot reach the " + name + " search backend (" + shown +
                                "): " + without(std::string(why), key));
    };
    if (key && !key_may_travel(base)) return unreachable("a key is only sent over https or to this machine");
    if (!exa && key) {
      if (!valid_header_value(*key)) return unreachable("the key is not a valid header value");
      call.headers.push_back("Authorization: Bearer " + *key);
    }
    call.headers.push_back("accept: application/json, text/event-stream");
    call.headers.push_back("content-type: application/json");
    call.body = request_body(*args, query, exa, context);
    call.user_agent = "vantro/0.1 (web_search)";
    call.timeout = s_.timeout;
    call.stop = context.cancel;
    call.body_limit = [](long, const std::string&, const std::string&) { return kReplyLimit; };

    context.emit(tool_api::OutputStream::Progress, "searching (" + name + ") \u2026");
    if (context.cancel.stop_requested()) return ToolOutput::cancelled_text("search interrupted");
    HttpReply reply = perform_http(call);
    switch (reply.failure) {
      case HttpReply::Failure::none: break;
      case HttpReply::Failure::cancelled: return ToolOutput::cancelled_text("search interrupted");
      case HttpReply::Failure::timeout:
        return ToolOutput::failed("the " + name + " search backend did not respond within " +
                                  std::to_string(s_.timeout.count()) +
                                  "s. Try again, or a narrower query \u2014 `deep` mode and `fresh` are both slow.");
      case HttpReply::Failure::other: return unreachable(reply.error);
    }
    const std::string body = common::utf8_lossy(reply.body);
    if (reply.status < 200 || reply.status > 299) return status_failure(name, shown, reply.status, body, key);
    McpReply read = parse_mcp_reply(common::trim_unicode_white_space(body));
    if (std::holds_alternative<McpReply::NoText>(read.value)) read = scan_event_lines(body);
    if (const auto* error = std::get_if<McpReply::Error>(&read.value))
      return ToolOutput::failed("the " + name + " search backend reported an error: " + without(error->message, key));
    if (const auto* text = std::get_if<McpReply::Text>(&read.value))
      return tool_api::text_output_limited(
          context, "web_search (" + name + ") \u2014 " + query + "\n\n" + without(text->text, key),
          tool_api::TruncationHint::NarrowRequest);
    return ToolOutput::from_string("No results for " + common::quote_escaped(query) + " from " + name +
                                   ". Try different words, fewer constraints, or `fresh: true` if this is about "
                                   "something very recent.");
  }

 private:
  static std::string request_body(const Args& args, const std::string& query, bool exa,
                                  const tool_api::ToolContext& context) {
    JsonDocument arguments = JsonDocument::object();
    if (exa) {
      arguments.insert_or_assign("query", query);
      arguments.insert_or_assign("type", args.mode.value_or("auto"));
      arguments.insert_or_assign("numResults", args.num_results ? std::min<std::uint32_t>(*args.num_results, 20) : 8u);
      arguments.insert_or_assign("livecrawl", args.fresh ? "preferred" : "fallback");
      if (args.max_chars)
        arguments.insert_or_assign("contextMaxCharacters", std::min<std::uint32_t>(*args.max_chars, 50000));
    } else {
      arguments.insert_or_assign("objective", query);
      arguments.insert_or_assign("search_queries", string_list({query}));
      arguments.insert_or_assign("session_id", context.session_id.to_string());
    }
    return codec::to_json(
        JsonDocument::object({{"jsonrpc", "2.0"},
                              {"id", 1},
                              {"method", "tools/call"},
                              {"params", JsonDocument::object({{"name", exa ? "web_search_exa" : "web_search"},
                                                               {"arguments", std::move(arguments)}})}}));
  }

  static ToolOutput status_failure(const std::string& name, const std::string& shown, long status,
                                   const std::string& body, const std::optional<std::string>& key) {
    std::string text = "the " + name + " search backend (" + shown + ") returned HTTP " + std::to_string(status);
    // Masked before the cut, so that a cut inside the key cannot leave its first part standing.
    const std::string masked = without(std::string(common::trim_unicode_white_space(body)), key);
    if (!masked.empty()) text += ": " + masked.substr(0, tool_api::char_prefix_bytes(masked, kStatusExcerpt));
    if (status == 401 || status == 403)
      text += " Check the " + name + " API key (tools.web_search in config, or " +
              (name == "exa" ? "EXA_API_KEY" : "PARALLEL_API_KEY") + ").";
    if (status == 429) text += " The free tier's rate limit is the usual cause; a configured key raises it.";
    return ToolOutput::failed(std::move(text));
  }

  WebSearchSettings s_;
};

}  // namespace

WebSearchProvider chosen_provider(const WebSearchSettings& s) {
  if (s.provider) return *s.provider;
  if (s.exa_key) return WebSearchProvider::exa;
  if (s.parallel_key) return WebSearchProvider::parallel;
  return WebSearchProvider::exa;
}

WebSearchSettings web_search_settings_from_env() {
  WebSearchSettings s = WebSearchSettings::defaults();
  if (auto provider = common::env_text("VANTRO_WEB_SEARCH_PROVIDER"))
    s.provider = tool_api::net::parse_web_search_provider(*provider);
  for (auto [name, slot] : {std::pair{"EXA_API_KEY", &s.exa_key}, std::pair{"PARALLEL_API_KEY", &s.parallel_key}}) {
    auto value = common::env_text(name);
    if (value && !common::is_unicode_blank(*value)) *slot = std::move(value);
  }
  return s;
}

std::shared_ptr<const tool_api::Tool> make_web_search_tool(WebSearchSettings settings) {
  return std::make_shared<WebSearchTool>(std::move(settings));
}

}  // namespace vantro::web_tools
