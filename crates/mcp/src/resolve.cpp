#include "vantro/mcp/resolve.hpp"

#include <algorithm>
#include <array>

#include "vantro/common/utf8.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/mcp/names.hpp"
#include "vantro/mcp/text_hygiene.hpp"

namespace vantro::mcp {

namespace {

bool is_project_name(std::string_view inner) { return common::is_project_placeholder(inner); }

// A plugin reads the secrets its install showed and the user accepted, and the entries stored for its own
// server; any other name (a provider key in the vault, a token in the environment) is not its to read.
// Only an id of one dot ("plugin.server") is surely its own: plugin `a` with server `b.c` and plugin `a.b` with
// server `c` meet in `a.b.c`, and the later would read what was stored for the other.
std::expected<void, McpError> check_granted_secrets(const common::ServerDef& def) {
  if (!def.origin) return {};
  const bool own_id = std::count(def.id.begin(), def.id.end(), '.') == 1;
  const std::string own[] = {"keyring:" + api_key_credential_name(def.id), "keyring:" + token_credential_name(def.id),
                             "keyring:" + oauth_client_secret_credential_name(def.id)};
  for (const std::string& secret : common::secret_references(def)) {
    if (own_id && std::find(std::begin(own), std::end(own), secret) != std::end(own)) continue;
    if (std::find(def.granted_secrets.begin(), def.granted_secrets.end(), secret) != def.granted_secrets.end())
      continue;
    return std::unexpected(
        McpError::unavailable(def.id, "the plugin `" + def.origin->name + "` may not read `" + secret +
                                          "`: that secret was not shown and accepted when the plugin was installed"));
  }
  return {};
}

std::string path_text(const std::filesystem::path& path) { return common::utf8_lossy(path.native()); }

std::optional<std::string> process_env(std::string_view name) { return common::env_text(std::string(name).c_str()); }

// Expands one placeholder's inner text into the resolved output; the cause on failure.
std::expected<void, std::string> expand_one(std::string_view inner, const ResolveContext& context,
                                            std::string& resolved) {
  if (inner.starts_with("keyring:")) {
    std::string name(inner.substr(8));
    std::replace(name.begin(), name.end(), '/', '_');
    auto value = context.keyring ? context.keyring(name) : std::nullopt;
    if (!value || common::is_unicode_blank(*value)) {
      return std::unexpected("no keyring entry `" + name + "` under the `vantro` service");
    }
    resolved.append(*value);
    return {};
  }
  std::string_view rest = inner.starts_with("env:") ? inner.substr(4) : inner;
  std::optional<std::string_view> fallback;
  if (const auto dash = rest.find(":-"); dash != std::string_view::npos) {
    fallback = rest.substr(dash + 2);
    rest = rest.substr(0, dash);
  }
  if (rest.empty()) return std::unexpected("names no variable");
  auto value = context.env ? context.env(rest) : std::nullopt;
  if (value && !value->empty()) {
    resolved.append(*value);
  } else if (fallback) {
    resolved.append(*fallback);
  } else {
    return std::unexpected("environment variable `" + std::string(rest) + "` is not set");
  }
  return {};
}

// Every placeholder inner text of the text, in order.
void placeholders_of(std::string_view text, std::vector<std::string_view>& out) {
  for (std::size_t pos = 0;;) {
    const std::size_t open = text.find("${", pos);
    if (open == std::string_view::npos) return;
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) return;
    out.push_back(text.substr(open + 2, close - open - 2));
    pos = close + 1;
  }
}

void add_once(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

std::expected<ResolvedStdio, McpError> resolve_stdio(const ResolveContext& context, const common::ServerDef::Stdio& def,
                                                     std::string& record) {
  ResolvedStdio out;
  append_record(record, "kind", "stdio");
  auto command = expand_placeholders(def.command, context);
  if (!command) return std::unexpected(std::move(command.error()));
  append_record(record, "command", command->display);
  out.command = std::move(command->resolved);
  for (const auto& arg : def.args) {
    auto expanded = expand_placeholders(arg, context);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    append_record(record, "arg", expanded->display);
    out.args.push_back(std::move(expanded->resolved));
  }
  for (const auto& [name, value] : def.env) {
    auto expanded = expand_placeholders(value, context);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    append_record(record, "env", name + "=" + expanded->display);
    out.env.emplace(name, std::move(expanded->resolved));
  }
  out.cwd = context.project_dir;
  if (def.cwd) {
    auto expanded = expand_placeholders(*def.cwd, context);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    const std::filesystem::path cwd(expanded->resolved);
    out.cwd = cwd.is_absolute() ? cwd : context.project_dir / cwd;
  }
  append_record(record, "cwd", path_text(out.cwd));
  return out;
}

std::expected<ResolvedHttp, McpError> resolve_http(const ResolveContext& context, const common::ServerDef& server,
                                                   const common::ServerDef::Http& def, std::string& record) {
  ResolvedHttp out;
  append_record(record, "kind", "http");
  auto url = expand_placeholders(def.url, context);
  if (!url) return std::unexpected(std::move(url.error()));
  append_record(record, "url", url->display);
  out.url = std::move(url->resolved);
  bool carries_credential = false;
  for (const auto& [name, value] : def.headers) {
    auto expanded = expand_placeholders(value, context);
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    append_record(record, "header", name + "=" + expanded->display);
    carries_credential = carries_credential || expanded->display != expanded->resolved;
    out.headers.insert_or_assign(name, std::move(expanded->resolved));
  }
  if (def.auth) {
    carries_credential = true;
    if (const auto* bearer = std::get_if<common::ServerDef::Bearer>(&*def.auth)) {
      const std::string_view reference = bearer->credential;
      std::optional<std::string> value;
      if (reference.starts_with("env:") && context.env) value = context.env(reference.substr(4));
      if (reference.starts_with("keyring:") && context.keyring) value = context.keyring(reference.substr(8));
      if (!value || common::is_unicode_blank(*value)) {
        return std::unexpected(McpError::not_resolvable(bearer->credential, "credential is not set"));
      }
      append_record(record, "auth", "bearer:" + bearer->credential);
      out.headers.insert_or_assign("Authorization", "Bearer " + *value);
    } else {
      append_record(record, "auth", "oauth");
      out.oauth = true;
    }
  }
  // The scheme rule holds for the URL as it will be used, not only as written.
  if (!out.url.starts_with("https://") && !out.url.starts_with("http://")) {
    return std::unexpected(McpError::unavailable(server.id, "`url` must be http(s): " + redact_url(out.url)));
  }
  if (carries_credential && !out.url.starts_with("https://") && !common::is_loopback_http(out.url)) {
    return std::unexpected(McpError::unavailable(
        server.id, "credentials are sent only over HTTPS (plain HTTP is allowed only for localhost/loopback)"));
  }
  return out;
}

}  // namespace

ResolveContext ResolveContext::standard(std::filesystem::path project_dir, bool project_trusted) {
  return {std::move(project_dir), process_env, keyring_lookup, project_trusted};
}

ResolveContext ResolveContext::placeholders(std::filesystem::path project_dir) {
  const auto placeholder = [](std::string_view) -> std::optional<std::string> { return "catalog-placeholder"; };
  return {std::move(project_dir), placeholder, placeholder, true, false};
}

std::optional<std::string> keyring_lookup(std::string_view name) {
  return credential::resolve_credential("keyring:" + std::string(name));
}

std::expected<Expanded, McpError> expand_placeholders(std::string_view text, const ResolveContext& context) {
  Expanded out;
  for (std::size_t pos = 0;;) {
    const std::size_t open = text.find("${", pos);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 2);
    if (close == std::string_view::npos) {
      out.resolved.append(text.substr(pos));
      out.display.append(text.substr(pos));
      return out;
    }
    out.resolved.append(text.substr(pos, open - pos));
    out.display.append(text.substr(pos, open - pos));
    const std::string_view inner = text.substr(open + 2, close - open - 2);
    if (is_project_name(inner)) {
      const std::string dir = path_text(context.project_dir);
      out.resolved.append(dir);
      out.display.append(dir);
    } else {
      if (auto done = expand_one(inner, context, out.resolved); !done) {
        return std::unexpected(McpError::not_resolvable("${" + std::string(inner) + "}", std::move(done.error())));
      }
      out.display.append(text.substr(open, close - open + 1));
    }
    pos = close + 1;
  }
}

std::expected<ResolvedServer, McpError> resolve_server(const ResolveContext& context, const common::ServerDef& def,
                                                       std::optional<common::SessionId> session) {
  if (def.from_project && !context.project_trusted) {
    return std::unexpected(McpError::unavailable(
        def.id, "the project is not trusted yet; its MCP servers are not started or given credentials until it is"));
  }
  if (context.check_grants)
    if (auto granted = check_granted_secrets(def); !granted) return std::unexpected(std::move(granted.error()));
  ResolvedServer out;
  std::string record;
  if (const auto* stdio = std::get_if<common::ServerDef::Stdio>(&def.transport)) {
    auto transport = resolve_stdio(context, *stdio, record);
    // Only the user's own definition may run with the user's full access.
    if (transport) transport->confined = !def.unconfined || def.origin.has_value() || def.from_project;
    if (transport && def.plugin_root) transport->readable.push_back(*def.plugin_root);
    if (!transport) return std::unexpected(std::move(transport.error()));
    out.transport = std::move(*transport);
  } else {
    auto transport = resolve_http(context, def, std::get<common::ServerDef::Http>(def.transport), record);
    if (!transport) return std::unexpected(std::move(transport.error()));
    out.transport = std::move(*transport);
  }
  out.fingerprint = record_fingerprint(record);
  if (def.binding == common::ServerDef::Binding::session) out.session = session;
  return out;
}

std::optional<std::string> resolved_fingerprint(const common::ServerDef& def,
                                                const std::filesystem::path& project_dir) {
  auto resolved = resolve_server(ResolveContext::placeholders(project_dir), def, std::nullopt);
  if (!resolved) return std::nullopt;
  return std::move(resolved->fingerprint);
}

std::vector<std::string> required_inputs(const common::ServerDef& def) {
  std::vector<std::string_view> inner;
  const common::ServerDef::Auth* auth = nullptr;
  if (const auto* stdio = std::get_if<common::ServerDef::Stdio>(&def.transport)) {
    placeholders_of(stdio->command, inner);
    for (const auto& arg : stdio->args) placeholders_of(arg, inner);
    for (const auto& [_, value] : stdio->env) placeholders_of(value, inner);
    if (stdio->cwd) placeholders_of(*stdio->cwd, inner);
  } else {
    const auto& http = std::get<common::ServerDef::Http>(def.transport);
    placeholders_of(http.url, inner);
    for (const auto& [_, value] : http.headers) placeholders_of(value, inner);
    if (http.auth) auth = &*http.auth;
  }
  std::vector<std::string> out;
  for (const std::string_view text : inner) {
    if (is_project_name(text)) continue;
    if (text.starts_with("keyring:")) {
      add_once(out, std::string(text));
      continue;
    }
    std::string_view name = text.starts_with("env:") ? text.substr(4) : text;
    name = name.substr(0, name.find(":-"));
    if (!name.empty()) add_once(out, std::string(name));
  }
  if (auth) {
    if (const auto* bearer = std::get_if<common::ServerDef::Bearer>(auth)) {
      add_once(out, bearer->credential);
    } else if (const auto& oauth = std::get<common::ServerDef::OAuth>(*auth); oauth.client_secret) {
      add_once(out, *oauth.client_secret);
    }
  }
  return out;
}

}  // namespace vantro::mcp
