#include "vantro/common/plugin_servers.hpp"

#include <algorithm>
#include <array>

#include "plugin_json.hpp"
#include "plugin_text.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::common {

namespace pj = plugin_json;

namespace {

std::vector<std::string> text_list(const pj::Value* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  pj::for_each_item(*value, [&](const pj::Value& item) {
    if (auto text = pj::scalar_text(item)) out.push_back(std::move(*text));
  });
  return out;
}

std::map<std::string, std::string> text_map(const pj::Value* value) {
  std::map<std::string, std::string> out;
  if (value == nullptr) return out;
  pj::for_each_member(*value, [&](std::string_view key, const pj::Value& item) {
    if (auto text = pj::scalar_text(item)) out.insert_or_assign(std::string(key), std::move(*text));
  });
  return out;
}

std::optional<std::string> optional_text(const pj::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (auto text = pj::as_string(*value)) return std::string(*text);
  return std::nullopt;
}

}  // namespace

bool is_loopback_http(std::string_view url) {
  if (!url.starts_with("http://")) return false;
  std::string_view authority = url.substr(7);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with("[::1]")) return authority.size() == 5 || authority[5] == ':';
  const std::string host = ascii_lower(authority.substr(0, authority.find(':')));
  if (host == "localhost") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  for (std::size_t start = 0; start <= host.size(); ++parts) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part = std::string_view(host).substr(start, dot - start);
    const bool digits = !part.empty() && part.size() <= 3 &&
                        std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(std::string(part)) > 255) return false;
    start = dot + 1;
  }
  return parts == 4;
}

namespace {

std::expected<std::string, std::string> reference_text(std::string_view text, const ReferenceCheck& check) {
  if (check) {
    if (auto problem = check(text)) return std::unexpected(std::move(*problem));
  }
  return std::string(text);
}

std::expected<std::optional<ServerDef::Auth>, std::string> parse_auth(const pj::Value* auth,
                                                                      const std::map<std::string, std::string>& headers,
                                                                      std::string_view url,
                                                                      const ReferenceCheck& check) {
  if (auth == nullptr) return std::nullopt;
  if (!pj::is_object(*auth)) return std::unexpected("`auth` must be an object");
  const pj::Value* type_value = pj::member(*auth, "type");
  const auto type = type_value != nullptr ? pj::as_string(*type_value) : std::nullopt;
  if (!type) return std::unexpected("`auth.type` is required");
  for (const auto& [name, _] : headers) {
    if (ascii_lower(name) == "authorization") {
      return std::unexpected("`auth` and an `Authorization` header cannot both be configured");
    }
  }
  if (*type == "oauth") {
    const bool https = url.starts_with("https://");
    if (url.find("${") == std::string_view::npos && !https && !is_loopback_http(url)) {
      return std::unexpected(
          "an OAuth MCP endpoint must use HTTPS (HTTP is allowed only for localhost/loopback development)");
    }
    ServerDef::OAuth oauth;
    if (auto id = optional_text(pj::member(*auth, "client_id")); id && !is_unicode_blank(*id)) {
      oauth.client_id = std::string(trim_unicode_white_space(*id));
    }
    if (const pj::Value* secret = pj::member(*auth, "client_secret")) {
      if (const auto text = pj::as_string(*secret)) {
        auto ref = reference_text(*text, check);
        if (!ref) return std::unexpected(std::move(ref.error()));
        oauth.client_secret = std::move(*ref);
      }
    }
    if (oauth.client_secret && !oauth.client_id) {
      return std::unexpected("`auth.client_secret` requires `auth.client_id` for OAuth");
    }
    oauth.scopes = text_list(pj::member(*auth, "scopes"));
    return ServerDef::Auth{std::move(oauth)};
  }
  if (*type == "bearer") {
    const pj::Value* credential = pj::member(*auth, "credential");
    const auto text = credential != nullptr ? pj::as_string(*credential) : std::nullopt;
    if (!text) return std::unexpected("`auth.credential` is required for bearer auth");
    auto ref = reference_text(*text, check);
    if (!ref) return std::unexpected(std::move(ref.error()));
    return ServerDef::Auth{ServerDef::Bearer{std::move(*ref)}};
  }
  return std::unexpected("unsupported MCP auth type `" + std::string(*type) + "`");
}

std::expected<ServerDef, std::string> parse_server(std::string_view id, const pj::Value& value,
                                                   const std::optional<PluginOrigin>& origin,
                                                   const std::filesystem::path& file, const ReferenceCheck& check) {
  if (is_unicode_blank(id)) return std::unexpected("the server id is empty");
  if (!pj::is_object(value)) return std::unexpected("expected an object");

  const pj::Value* transport = pj::member(value, "transport");
  if (transport != nullptr && !pj::is_object(*transport)) transport = nullptr;
  // Transport keys are looked up in the transport object first; what is found there is final.
  const auto key = [&](std::string_view name) -> const pj::Value* {
    if (transport != nullptr) {
      if (const pj::Value* found = pj::member(*transport, name)) return found;
    }
    return pj::member(value, name);
  };

  bool stdio = false;
  const pj::Value* type = key("type");
  if (const auto type_text = type != nullptr ? pj::as_string(*type) : std::nullopt) {
    const std::string kind = ascii_lower(*type_text);
    static constexpr std::array<std::string_view, 5> kHttp = {"http", "remote", "streamablehttp", "streamable-http",
                                                              "streamable_http"};
    if (kind == "stdio" || kind == "local") {
      stdio = true;
    } else if (std::find(kHttp.begin(), kHttp.end(), kind) != kHttp.end()) {
      stdio = false;
    } else if (kind == "sse") {
      return std::unexpected(
          "the legacy SSE transport is not supported — use a streamable HTTP endpoint (`\"type\": \"http\"`) or "
          "run the server over stdio");
    } else {
      return std::unexpected("unknown transport type `" + kind + "`");
    }
  } else if (key("command") != nullptr) {
    stdio = true;
  } else if (key("url") == nullptr) {
    return std::unexpected("neither `command` (stdio) nor `url` (http) is set");
  }

  ServerDef def;
  if (stdio) {
    ServerDef::Stdio s;
    const auto command = key("command") != nullptr ? pj::as_string(*key("command")) : std::nullopt;
    if (!command || is_unicode_blank(*command)) return std::unexpected("`command` is required for a stdio server");
    s.command = std::string(*command);
    s.args = text_list(key("args"));
    s.env = text_map(key("env"));
    s.cwd = optional_text(key("cwd"));
    def.transport = std::move(s);
  } else {
    ServerDef::Http h;
    const auto url = key("url") != nullptr ? pj::as_string(*key("url")) : std::nullopt;
    if (!url || is_unicode_blank(*url)) return std::unexpected("`url` is required for an http server");
    if (!url->starts_with("http://") && !url->starts_with("https://") && url->find("${") == std::string_view::npos) {
      return std::unexpected("`url` must be http(s): " + std::string(*url));
    }
    h.url = std::string(*url);
    h.headers = text_map(key("headers"));
    auto auth = parse_auth(key("auth"), h.headers, h.url, check);
    if (!auth) return std::unexpected(std::move(auth.error()));
    h.auth = std::move(*auth);
    def.transport = std::move(h);
  }

  def.id = std::string(id);
  def.tools = text_list(pj::member(value, "tools"));
  for (const char* name : {"exclude", "excludeTools", "exclude_tools"}) {
    auto more = text_list(pj::member(value, name));
    def.exclude.insert(def.exclude.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  def.name = optional_text(pj::member(value, "name"));
  if (const pj::Value* enabled = pj::member(value, "enabled")) def.enabled = pj::as_bool(*enabled);
  const auto binding = optional_text(pj::member(value, "binding"));
  def.binding = binding == "session" ? ServerDef::Binding::session : ServerDef::Binding::params;
  if (const pj::Value* unconfined = pj::member(value, "unconfined"); unconfined != nullptr && stdio)
    def.unconfined = pj::as_bool(*unconfined).value_or(false);
  def.file = file;
  def.origin = origin;
  return def;
}

}  // namespace

std::string DefinitionError::display() const {
  if (server && path) return "MCP server `" + *server + "` (" + path->string() + "): " + message;
  if (server) return "MCP server `" + *server + "`: " + message;
  if (path) return path->string() + ": " + message;
  return message;
}

ParsedDefinitions parse_definitions(const codec::JsonDocument& value, std::string_view default_id,
                                    const std::optional<PluginOrigin>& origin, const std::filesystem::path& file,
                                    const ReferenceCheck& check_reference) {
  ParsedDefinitions out;
  const pj::Value* servers = nullptr;
  if (pj::is_object(value)) {
    if (const pj::Value* v = pj::member(value, "mcpServers")) {
      servers = v;
    } else if (const pj::Value* s = pj::member(value, "servers")) {
      servers = s;
    } else if (const pj::Value* mcp = pj::member(value, "mcp"); mcp != nullptr && pj::is_object(*mcp)) {
      servers = pj::member(*mcp, "servers");
    }
  }
  if (servers != nullptr && pj::is_object(*servers)) {
    pj::for_each_member(*servers, [&](std::string_view id, const pj::Value& entry) {
      auto def = parse_server(id, entry, origin, file, check_reference);
      if (def) {
        out.definitions.push_back(std::move(*def));
      } else {
        out.problems.push_back({std::move(def.error()), std::string(id), file});
      }
    });
  } else if (pj::member(value, "command") != nullptr || pj::member(value, "url") != nullptr) {
    auto def = parse_server(default_id, value, origin, file, check_reference);
    if (def) {
      out.definitions.push_back(std::move(*def));
    } else {
      out.problems.push_back({std::move(def.error()), std::string(default_id), file});
    }
  } else {
    out.problems.push_back(
        {"no `mcpServers` object and no `command` / `url` — nothing here defines a server", std::nullopt, file});
  }
  return out;
}

std::expected<ParsedDefinitions, std::string> load_definition_file(const std::filesystem::path& file,
                                                                   const std::optional<PluginOrigin>& origin,
                                                                   const ReferenceCheck& check_reference) {
  const auto text = read_text_file(file);
  if (!text) return std::unexpected(text.error().message());
  const auto value = pj::parse_json(*text);
  if (!value) return std::unexpected(file.string() + ": " + value.error());
  std::string default_id = "mcp";
  if (file.has_filename()) {
    const std::string stem = file.stem().string();
    if (!first_invalid_utf8(stem)) default_id = stem;
  }
  return parse_definitions(**value, default_id, origin, file, check_reference);
}

namespace {

constexpr std::array<std::string_view, 5> kProjectPlaceholders = {"projectDir", "workspaceRoot", "workspaceFolder",
                                                                  "CLAUDE_PROJECT_DIR", "VANTRO_PROJECT_DIR"};

// The secret one placeholder's inner text (or one credential reference) reads; none for the project folder.
std::optional<std::string> secret_of(std::string_view inner) {
  if (is_project_placeholder(inner)) return std::nullopt;
  if (inner.starts_with("keyring:")) {
    std::string name(inner.substr(8));
    std::replace(name.begin(), name.end(), '/', '_');
    return "keyring:" + name;
  }
  std::string_view name = inner.starts_with("env:") ? inner.substr(4) : inner;
  name = name.substr(0, name.find(":-"));
  if (name.empty()) return std::nullopt;
  return "env:" + std::string(name);
}

void add_secrets_of(std::string_view text, std::vector<std::string>& out) {
  for (std::size_t pos = 0;;) {
    const std::size_t open = text.find("${", pos);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 2);
    if (close == std::string_view::npos) return;
    if (auto secret = secret_of(text.substr(open + 2, close - open - 2));
        secret && std::find(out.begin(), out.end(), *secret) == out.end())
      out.push_back(std::move(*secret));
    pos = close + 1;
  }
}

// A credential reference names its entry exactly as it is read: no '/' is turned into '_' and no fallback is cut.
void add_reference(std::string_view reference, std::vector<std::string>& out) {
  if (!reference.starts_with("keyring:") && !reference.starts_with("env:")) return;
  if (std::find(out.begin(), out.end(), reference) == out.end()) out.emplace_back(reference);
}

}  // namespace

bool is_project_placeholder(std::string_view inner) {
  return std::find(kProjectPlaceholders.begin(), kProjectPlaceholders.end(), inner) != kProjectPlaceholders.end();
}

std::vector<std::string> secret_references(const ServerDef& def) {
  std::vector<std::string> out;
  if (const auto* stdio = std::get_if<ServerDef::Stdio>(&def.transport)) {
    add_secrets_of(stdio->command, out);
    for (const auto& arg : stdio->args) add_secrets_of(arg, out);
    for (const auto& [_, value] : stdio->env) add_secrets_of(value, out);
    if (stdio->cwd) add_secrets_of(*stdio->cwd, out);
    return out;
  }
  const auto& http = std::get<ServerDef::Http>(def.transport);
  add_secrets_of(http.url, out);
  for (const auto& [_, value] : http.headers) add_secrets_of(value, out);
  if (!http.auth) return out;
  if (const auto* bearer = std::get_if<ServerDef::Bearer>(&*http.auth)) {
    add_reference(bearer->credential, out);
  } else if (const auto& oauth = std::get<ServerDef::OAuth>(*http.auth); oauth.client_secret) {
    add_reference(*oauth.client_secret, out);
  }
  return out;
}

}  // namespace vantro::common
