// The canonical text of a policy document.
#include <cstdio>

#include "vantro/common/utf8.hpp"
#include "vantro/policy_core/policy.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

void line(std::string& out, std::string_view a, std::string_view b = {}) {
  out += a;
  out += b;
  out += '\n';
}

void zone_and_glob(std::string& out, const std::optional<Zone>& zone, const std::optional<std::string>& glob) {
  if (zone) line(out, "      zone: ", zone_name(*zone));
  if (glob) line(out, "      glob: ", quote_yaml_string(*glob));
}

std::string_view boolean(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string quote_yaml_string(std::string_view text) {
  // Everything the reader refuses or folds is escaped: C0 and C1 controls, DEL, the line and paragraph
  // separators, U+FFFE and U+FFFF; bytes that are not UTF-8 become U+FFFD (the reader refuses them too).
  std::string out = "\"";
  char buf[8];
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = common::decode_utf8(text, i, cp);
    if (len == 0) {
      out += "\\uFFFD";
      ++i;
      continue;
    }
    switch (cp) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0x85: out += "\\N"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
          out += buf;
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF) {
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

void write_yaml_string_list(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  // An empty list is written in flow form: a bare key would read back as "not set".
  if (items.empty()) {
    out += "      ";
    out += key;
    out += ": []\n";
    return;
  }
  out += "      ";
  out += key;
  out += ":\n";
  for (const auto& item : items) line(out, "        - ", quote_yaml_string(item));
}

std::string Policy::to_yaml() const {
  std::string out;
  line(out, "policy:");
  line(out, "  version: 1");
  line(out, "  default: ", effect_name(default_effect));
  auto paths_list = [&](std::string_view key, const std::vector<std::string>& list) {
    if (list.empty()) return;
    line(out, "  ", std::string(key) + ":");
    for (const auto& p : list) line(out, "    - ", quote_yaml_string(common::utf8_lossy(p)));
  };
  paths_list("protected_delete", protected_delete);
  paths_list("protected_write", protected_write);
  if (!commands.empty()) {
    line(out, "  commands:");
    for (const auto& r : commands) {
      line(out, "    - id: ", quote_yaml_string(r.id));
      line(out, "      pattern: ", quote_yaml_string(r.pattern));
      line(out, "      effect: ", effect_name(r.effect));
      line(out, "      require_static_args: ", boolean(r.require_static_args));
      line(out, "      allow_substitutions: ", boolean(r.allow_substitutions));
    }
  }
  if (!exec.empty()) {
    line(out, "  exec:");
    for (const auto& r : exec) {
      line(out, "    - id: ", quote_yaml_string(r.id));
      line(out, "      head: ", quote_yaml_string(r.head));
      if (r.args) write_yaml_string_list(out, "args", *r.args);
      if (r.args_prefix) write_yaml_string_list(out, "args_prefix", *r.args_prefix);
      line(out, "      effect: ", effect_name(r.effect));
      line(out, "      require_static_args: ", boolean(r.require_static_args));
      if (r.known_forms_only) line(out, "      known_forms_only: ", boolean(r.known_forms_only));
    }
  }
  if (!paths.empty()) {
    line(out, "  paths:");
    for (const auto& r : paths) {
      line(out, "    - id: ", quote_yaml_string(r.id));
      zone_and_glob(out, r.zone, r.glob);
      line(out, "      access:");
      for (auto a : r.access) line(out, "        - ", access_name(a));
      line(out, "      effect: ", effect_name(r.effect));
    }
  }
  if (!scripts.empty()) {
    line(out, "  scripts:");
    for (const auto& r : scripts) {
      line(out, "    - id: ", quote_yaml_string(r.id));
      zone_and_glob(out, r.zone, r.glob);
      line(out, "      effect: ", effect_name(r.effect));
    }
  }
  return out;
}

}  // namespace vantro::policy_core
