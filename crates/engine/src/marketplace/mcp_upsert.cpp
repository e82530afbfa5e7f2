// The MCP server form: every field checked, the definition built and read back, the secrets stored, the file
// written.
#include <curl/curl.h>

#include <memory>

#include "marketplace/mcp_credentials.hpp"
#include "marketplace/mcp_definitions.hpp"
#include "marketplace/mcp_servers.hpp"
#include "marketplace/mcp_upsert_commit.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/marketplace/file_ops.hpp"
#include "vantro/marketplace/validation.hpp"
#include "vantro/mcp/definitions.hpp"
#include "vantro/mcp/names.hpp"

namespace vantro::engine::extensions {
namespace {

using codec::JsonDocument;
using transcript::ApiError;
namespace am = api::mcp_auth_mode;

constexpr std::size_t kSecretLimit = 16384;
constexpr std::size_t kTextLimit = 4096;
constexpr std::size_t kShortLimit = 256;

std::unexpected<ApiError> form_refusal(std::string_view code, std::string text) {
  return std::unexpected(ApiError::invalid_argument(code, std::move(text)));
}

// The file is JSON, which holds text only: bytes that are not UTF-8 would make it unreadable to the catalogue.
Reply<void> utf8_text(std::string_view text, std::string_view name) {
  if (common::first_invalid_utf8(text))
    return form_refusal("marketplace_invalid", std::string(name) + " is not valid UTF-8");
  return {};
}

Reply<std::string> field(std::string_view text, std::string_view name, std::size_t limit) {
  if (auto utf8 = utf8_text(text, name); !utf8) return std::unexpected(std::move(utf8.error()));
  auto checked = marketplace::validate_text_field(text, name, limit);
  if (!checked) return std::unexpected(marketplace::to_api_error(checked.error()));
  return std::move(*checked);
}

// The cleaned text; empty counts as absent.
Reply<std::optional<std::string>> optional_field(const std::optional<std::string>& text, std::string_view name,
                                                 std::size_t limit) {
  if (!text) return std::nullopt;
  auto checked = field(*text, name, limit);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (checked->empty()) return std::nullopt;
  return std::move(*checked);
}

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

bool has_invisible_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t length = std::max<std::size_t>(common::decode_utf8(text, i, cp), 1);
    if (marketplace::is_invisible_control(cp)) return true;
    i += length;
  }
  return false;
}

// An RFC 9110 token.
bool is_field_name(std::string_view name) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_|~`";
  if (name.empty()) return false;
  for (char c : name)
    if (!is_alnum(c) && kMarks.find(c) == std::string_view::npos) return false;
  return true;
}

bool has_scheme(std::string_view url) {
  if (url.empty() || !is_alpha(url.front())) return false;
  for (char c : url.substr(1)) {
    if (c == ':') return true;
    if (!is_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// The lower-cased scheme of an absolute URL, or the parser's description.
std::expected<std::string, std::string> url_scheme(const std::string& url) {
  if (!has_scheme(url)) return std::unexpected(std::string("relative URL without a base"));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return std::unexpected(std::string("out of memory"));
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr)
    return std::unexpected(std::string("no scheme"));
  std::string out = common::ascii_lower(scheme);
  curl_free(scheme);
  return out;
}

Reply<JsonDocument> stdio_transport(const api::mcp_transport_input::Stdio& stdio, const api::McpAuthMode& auth) {
  if (!std::holds_alternative<am::None>(auth))
    return form_refusal("mcp_stdio_auth_unsupported", "authentication is only valid for HTTP MCP servers");
  auto command = field(stdio.command, "MCP command", kTextLimit);
  if (!command) return std::unexpected(std::move(command.error()));
  if (command->empty()) return form_refusal("mcp_command_invalid", "invalid MCP command or arguments");
  JsonDocument args = JsonDocument::array();
  for (const auto& arg : stdio.args) {
    if (auto utf8 = utf8_text(arg, "MCP argument"); !utf8) return std::unexpected(std::move(utf8.error()));
    if (has_invisible_control(arg)) return form_refusal("mcp_command_invalid", "invalid MCP command or arguments");
    args.push_back(JsonDocument(arg));
  }
  return JsonDocument::object({{"type", "stdio"}, {"command", *command}, {"args", std::move(args)}});
}

Reply<JsonDocument> oauth_member(std::string_view id, const am::OAuth& oauth) {
  auto client_id = optional_field(oauth.client_id, "OAuth client ID", kTextLimit);
  if (!client_id) return std::unexpected(std::move(client_id.error()));
  JsonDocument scopes = JsonDocument::array();
  for (const auto& scope : oauth.scopes) {
    auto checked = field(scope, "OAuth scope", kShortLimit);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (!checked->empty()) scopes.push_back(JsonDocument(*checked));
  }
  if (oauth.has_client_secret && !*client_id)
    return form_refusal("mcp_oauth_client_id_missing", "an OAuth client secret requires a client ID");
  JsonDocument member = JsonDocument::object({{"type", "oauth"}, {"scopes", std::move(scopes)}});
  if (*client_id) {
    member.insert_or_assign("client_id", JsonDocument(**client_id));
    if (oauth.has_client_secret)
      member.insert_or_assign("client_secret", JsonDocument("keyring:" + mcp::oauth_client_secret_credential_name(id)));
  }
  return member;
}

// The secret's place in the transport: an `auth` object, a header, or nothing.
Reply<void> add_auth(std::string_view id, const api::McpAuthMode& auth, JsonDocument& transport) {
  return std::visit(
      common::Overloaded{
          [](const am::None&) -> Reply<void> { return {}; },
          [&](const am::Bearer&) -> Reply<void> {
            transport.insert_or_assign(
                "auth", JsonDocument::object(
                            {{"type", "bearer"}, {"credential", "keyring:" + mcp::token_credential_name(id)}}));
            return {};
          },
          [&](const am::ApiKey& key) -> Reply<void> {
            auto header = field(key.header, "API key header", kShortLimit);
            if (!header) return std::unexpected(std::move(header.error()));
            if (!is_field_name(*header))
              return form_refusal("mcp_api_key_header_invalid", "invalid API key HTTP header name");
            JsonDocument headers = JsonDocument::object();
            headers.insert_or_assign(*header, JsonDocument("${keyring:" + mcp::api_key_credential_name(id) + "}"));
            transport.insert_or_assign("headers", std::move(headers));
            return {};
          },
          [&](const am::OAuth& oauth) -> Reply<void> {
            auto member = oauth_member(id, oauth);
            if (!member) return std::unexpected(std::move(member.error()));
            transport.insert_or_assign("auth", std::move(*member));
            return {};
          },
      },
      auth);
}

Reply<JsonDocument> http_transport(std::string_view id, const api::mcp_transport_input::Http& http,
                                   const api::McpAuthMode& auth) {
  auto url = field(http.url, "MCP URL", kTextLimit);
  if (!url) return std::unexpected(std::move(url.error()));
  auto scheme = url_scheme(*url);
  if (!scheme) return form_refusal("mcp_url_invalid", "invalid MCP URL: " + scheme.error());
  if (*scheme != "http" && *scheme != "https")
    return form_refusal("mcp_url_scheme_invalid", "MCP URL must use HTTP or HTTPS");
  // The definition reader and the connection take the scheme in lower case only; the rest stays as typed.
  const std::string written = *scheme + url->substr(scheme->size());
  // A secret sent to this server would cross the network in clear.
  if (*scheme == "http" && !std::holds_alternative<am::None>(auth) && !common::is_loopback_http(written))
    return form_refusal(
        "mcp_url_scheme_invalid",
        "an MCP server with authentication must use HTTPS (HTTP is allowed only for localhost/loopback)");
  JsonDocument transport = JsonDocument::object({{"type", "http"}, {"url", written}});
  if (auto added = add_auth(id, auth, transport); !added) return std::unexpected(std::move(added.error()));
  return transport;
}

struct UpsertSecrets {
  std::optional<std::string> credential;
  std::optional<std::string> client_secret;
};

Reply<UpsertSecrets> checked_secrets(const api::McpUpsertReq& req) {
  auto credential = optional_field(req.credential, "MCP credential", kSecretLimit);
  if (!credential) return std::unexpected(std::move(credential.error()));
  auto client_secret = optional_field(req.oauth_client_secret, "OAuth client secret", kSecretLimit);
  if (!client_secret) return std::unexpected(std::move(client_secret.error()));
  if (*credential && !std::holds_alternative<am::Bearer>(req.auth) && !std::holds_alternative<am::ApiKey>(req.auth))
    return form_refusal("mcp_initial_credential_invalid",
                        "an initial credential is only valid for bearer or API key authentication");
  const auto* oauth = std::get_if<am::OAuth>(&req.auth);
  if (*client_secret && (oauth == nullptr || !oauth->client_id || !oauth->has_client_secret))
    return form_refusal("mcp_oauth_client_id_missing", "an OAuth client secret requires a pre-registered client ID");
  return UpsertSecrets{std::move(*credential), std::move(*client_secret)};
}

Reply<JsonDocument> built_definition(std::string_view id, const api::McpUpsertReq& req) {
  auto transport =
      std::visit(common::Overloaded{
                     [&](const api::mcp_transport_input::Stdio& stdio) { return stdio_transport(stdio, req.auth); },
                     [&](const api::mcp_transport_input::Http& http) { return http_transport(id, http, req.auth); },
                 },
                 req.transport);
  if (!transport) return std::unexpected(std::move(transport.error()));
  if (req.label)
    if (auto utf8 = utf8_text(*req.label, "MCP server label"); !utf8) return std::unexpected(std::move(utf8.error()));
  return JsonDocument::object({{"name", req.label ? JsonDocument(*req.label) : JsonDocument(nullptr)},
                               {"enabled", true},
                               {"transport", std::move(*transport)}});
}

// The secrets given, each with the entry the mode keeps it in; absent ones are not written.
std::vector<std::pair<McpSecret, std::string>> secrets_to_store(const api::McpAuthMode& auth, UpsertSecrets secrets) {
  std::vector<std::pair<McpSecret, std::string>> out;
  if (secrets.credential)
    out.emplace_back(std::holds_alternative<am::ApiKey>(auth) ? McpSecret::ApiKey : McpSecret::Token,
                     std::move(*secrets.credential));
  if (secrets.client_secret) out.emplace_back(McpSecret::OAuthClientSecret, std::move(*secrets.client_secret));
  return out;
}

}  // namespace

std::expected<common::ServerDef, std::string> mcp_definition_from_json(std::string_view id,
                                                                       const codec::JsonDocument& value) {
  const JsonDocument document = marketplace::mcp_servers_document(id, value);
  auto parsed = mcp::parse_definitions(document, id, std::nullopt, std::filesystem::path());
  if (!parsed.problems.empty()) return std::unexpected(parsed.problems.front().display());
  if (parsed.definitions.size() != 1 || parsed.definitions.front().id != id)
    return std::unexpected("MCP server `" + std::string(id) + "` did not produce one complete definition");
  return std::move(parsed.definitions.front());
}

Reply<api::ExtensionDescriptor> upsert_mcp_definition(const ExtensionContext& ctx, const api::McpUpsertReq& req) {
  auto lock = take_install_lock(ctx);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto id = marketplace::validate_identifier(req.id);
  if (!id) return std::unexpected(marketplace::to_api_error(id.error()));
  auto secrets = checked_secrets(req);
  if (!secrets) return std::unexpected(std::move(secrets.error()));
  auto definition = built_definition(*id, req);
  if (!definition) return std::unexpected(std::move(definition.error()));
  if (auto read_back = mcp_definition_from_json(*id, *definition); !read_back)
    return form_refusal("marketplace_invalid", std::move(read_back.error()));
  return commit_mcp_upsert(ctx, {*id, std::move(*definition), secrets_to_store(req.auth, std::move(*secrets))});
}

}  // namespace vantro::engine::extensions
