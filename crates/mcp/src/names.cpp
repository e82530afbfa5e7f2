#include "vantro/common/digest.hpp"
#include "vantro/mcp/names.hpp"

#include <algorithm>
#include <array>

#include "vantro/common/ascii.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::mcp {

namespace {

using common::sha256;

// Bytes of the character at text[i]; a byte that starts no well-formed sequence counts as one.
std::size_t char_length(std::string_view text, std::size_t i) {
  char32_t cp = 0;
  return std::max<std::size_t>(common::decode_utf8(text, i, cp), 1);
}

bool segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The texts inside "${...}" placeholders, in order.
void placeholder_references(std::string_view text, std::vector<std::string>& out) {
  for (std::size_t pos = 0;;) {
    const std::size_t open = text.find("${", pos);
    if (open == std::string_view::npos) return;
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) return;
    const std::string_view inner = text.substr(open + 2, close - open - 2);
    if ((inner.starts_with("env:") || inner.starts_with("keyring:")) &&
        std::find(out.begin(), out.end(), inner) == out.end()) {
      out.emplace_back(inner);
    }
    pos = close + 1;
  }
}

void add_name_once(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return common::hex_encode(digest);
}

void append_record(std::string& record, std::string_view key, std::string_view value) {
  record.append(key);
  record.push_back(':');
  record.append(std::to_string(value.size()));
  record.push_back(':');
  record.append(value);
  record.push_back(';');
}

std::string record_fingerprint(std::string_view record) {
  const auto digest = sha256(record);
  return common::hex_encode(std::span(digest).first(16));
}

std::string fingerprint(const ServerDef& def) {
  std::string record;
  append_record(record, "id", def.id);
  if (const auto* stdio = std::get_if<ServerDef::Stdio>(&def.transport)) {
    append_record(record, "kind", "stdio");
    append_record(record, "command", stdio->command);
    for (const auto& arg : stdio->args) append_record(record, "arg", arg);
    for (const auto& [name, value] : stdio->env) append_record(record, "env", name + "=" + value);
    append_record(record, "cwd", stdio->cwd.value_or(""));
    if (def.unconfined) append_record(record, "unconfined", "true");
  } else {
    const auto& http = std::get<ServerDef::Http>(def.transport);
    append_record(record, "kind", "http");
    append_record(record, "url", http.url);
    for (const auto& [name, value] : http.headers) append_record(record, "header", name + "=" + value);
    if (http.auth) {
      if (const auto* bearer = std::get_if<ServerDef::Bearer>(&*http.auth)) {
        append_record(record, "auth", "bearer:" + bearer->credential);
      } else {
        const auto& oauth = std::get<ServerDef::OAuth>(*http.auth);
        append_record(record, "auth", "oauth");
        append_record(record, "oauth_client_id", oauth.client_id.value_or(""));
        append_record(record, "oauth_client_secret", oauth.client_secret.value_or(""));
        for (const auto& scope : oauth.scopes) append_record(record, "oauth_scope", scope);
      }
    }
  }
  append_record(record, "binding", def.binding == ServerDef::Binding::session ? "session" : "params");
  return record_fingerprint(record);
}

std::string credential_segment(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = char_length(name, i);
    out.push_back(length == 1 && segment_char(name[i]) ? name[i] : '_');
    i += length;
  }
  out = std::string(common::trim_chars(out, "_"));
  if (out.empty()) out = "tool";
  if (out == name) return out;
  const auto digest = sha256(name);
  return out + "_" + common::hex_encode(std::span(digest).first(6));
}

std::string api_key_credential_name(std::string_view server_id) {
  return "mcp_" + credential_segment(server_id) + "_api_key";
}

std::string oauth_client_secret_credential_name(std::string_view server_id) {
  return "mcp_" + credential_segment(server_id) + "_oauth_client_secret";
}

std::string token_credential_name(std::string_view server_id) {
  return "mcp_" + credential_segment(server_id) + "_token";
}

std::string oauth_credential_name(std::string_view server_id) {
  std::string name = token_credential_name(server_id);
  name.resize(name.size() - std::string_view("_token").size());
  return name + "_oauth";
}

std::string mcp_tool_name(std::string_view server_id, std::string_view tool_name) {
  std::string server = credential_segment(server_id);
  // "__" separates server and tool, so the server part holds none: a server `a` could otherwise take
  // the name of server `a__b`'s tool `c` with a tool `b__c`.
  if (server.find("__") != std::string::npos) {
    server.erase(std::unique(server.begin(), server.end(), [](char a, char b) { return a == '_' && b == '_'; }),
                 server.end());
    const auto digest = sha256(server_id);
    server += '_' + common::hex_encode(std::span(digest).first(6));
  }
  const std::string tool = credential_segment(tool_name);
  std::string full = "mcp__" + server + "__" + tool;
  if (full.size() <= 64) return full;
  std::string hashed(server_id);
  hashed.push_back('\0');
  hashed.append(tool);
  const auto digest = sha256(hashed);
  return "mcp__" + common::first_chars(server, 14) + "__" + common::first_chars(tool, 30) + "_" +
         common::hex_encode(std::span(digest).first(6));
}

std::vector<std::string> referenced_credentials(const ServerDef& def) {
  std::vector<std::string> out;
  if (const auto* stdio = std::get_if<ServerDef::Stdio>(&def.transport)) {
    placeholder_references(stdio->command, out);
    for (const auto& arg : stdio->args) placeholder_references(arg, out);
    for (const auto& [_, value] : stdio->env) placeholder_references(value, out);
    if (stdio->cwd) placeholder_references(*stdio->cwd, out);
    return out;
  }
  const auto& http = std::get<ServerDef::Http>(def.transport);
  placeholder_references(http.url, out);
  for (const auto& [_, value] : http.headers) placeholder_references(value, out);
  if (http.auth) {
    if (const auto* bearer = std::get_if<ServerDef::Bearer>(&*http.auth)) {
      add_name_once(out, bearer->credential);
    } else if (const auto& oauth = std::get<ServerDef::OAuth>(*http.auth); oauth.client_secret) {
      add_name_once(out, *oauth.client_secret);
    }
  }
  return out;
}

TrustSummary TrustSummary::of(const ServerDef& def) {
  TrustSummary summary;
  if (const auto* stdio = std::get_if<ServerDef::Stdio>(&def.transport)) {
    summary.command = stdio->command;
  } else {
    const std::string_view url = std::get<ServerDef::Http>(def.transport).url;
    if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
      std::string_view rest = url.substr(scheme_end + 3);
      rest = rest.substr(0, rest.find_first_of("#/?"));
      if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
      rest = common::trim_unicode_white_space(rest);
      if (!rest.empty() && rest.find("${") == std::string_view::npos) summary.host = std::string(rest);
    }
  }
  summary.credentials = referenced_credentials(def);
  if (def.from_project) {
    summary.origin_kind = 1;
  } else if (def.origin) {
    summary.origin_kind = static_cast<std::uint8_t>(2 + static_cast<std::uint8_t>(def.origin->scope));
  }
  return summary;
}

}  // namespace vantro::mcp
