#include "vantro/mcp/text_hygiene.hpp"

#include <algorithm>

#include "vantro/codec/document.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"
#include "limits.hpp"

namespace vantro::mcp {

namespace {

bool invisible(char32_t c) {
  if (c < 0x20 && c != '\t' && c != '\n') return true;
  if (c >= 0x7f && c <= 0x9f) return true;
  switch (c) {
    case 0xad:
    case 0x34f:
    case 0x61c:
    case 0x115f:
    case 0x1160:
    case 0x17b4:
    case 0x17b5:
    case 0x3164:
    case 0xfeff:
    case 0xffa0: return true;
    default: break;
  }
  return (c >= 0x180b && c <= 0x180f) || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x206f) || (c >= 0xfe00 && c <= 0xfe0f) || (c >= 0xfff9 && c <= 0xfffb) ||
         (c >= 0xe0000 && c <= 0xe007f) || (c >= 0xe0100 && c <= 0xe01ef);
}

enum class State { Plain, Escape, Control, String, StringEscape };

// One pass of the cleaner; with `out` null it only tells whether anything would change.
bool clean(std::string_view text, std::string* out) {
  State state = State::Plain;
  bool changed = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t length = common::decode_utf8(text, i, c);
    if (length == 0) {
      c = 0xfffd;
      length = 1;
      changed = true;
    }
    const std::size_t at = i;
    i += length;
    switch (state) {
      case State::Plain:
        if (c == 0x1b) {
          state = State::Escape;
        } else if (c == 0x9b) {
          state = State::Control;
        } else if (c == 0x90 || c == 0x9d || c == 0x9e || c == 0x9f) {
          state = State::String;
        } else if (c == '\r') {
          if (out) out->push_back('\n');
          if (i < text.size() && text[i] == '\n') ++i;
        } else if (!invisible(c)) {
          if (out) {
            if (length == 1 && c == 0xfffd) {
              common::append_utf8(*out, c);
            } else {
              out->append(text.substr(at, length));
            }
          }
          continue;
        }
        changed = true;
        break;
      case State::Escape:
        state = c == '['                                         ? State::Control
                : (c == 'P' || c == ']' || c == '^' || c == '_') ? State::String
                                                                 : State::Plain;
        break;
      case State::Control:
        if (c >= 0x40 && c <= 0x7e) state = State::Plain;
        break;
      case State::String:
        if (c == 0x07) state = State::Plain;
        if (c == 0x1b) state = State::StringEscape;
        break;
      case State::StringEscape: state = c == '\\' ? State::Plain : State::String; break;
    }
    if (!out && changed) return true;
  }
  return changed;
}

bool token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string sanitize_server_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  clean(text, &out);
  return out;
}

bool needs_sanitizing(std::string_view text) { return clean(text, nullptr); }

void sanitize_json_strings(codec::JsonDocument& value) {
  std::vector<codec::JsonDocument*> pending{&value};
  while (!pending.empty()) {
    codec::JsonDocument* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      if (needs_sanitizing(node->as_string())) *node = codec::JsonDocument(sanitize_server_text(node->as_string()));
    } else if (node->is_array()) {
      for (auto& item : node->as_array()) pending.push_back(&item);
    } else if (node->is_object()) {
      for (auto& member : node->as_object()) pending.push_back(&member.second);
    }
  }
}

void StderrTail::push(std::string_view line) {
  std::string clean_line = sanitize_server_text(line);
  std::size_t bytes = 0;
  for (std::size_t count = 0; bytes < clean_line.size() && count < kMaxStderrLineChars; ++count) {
    char32_t c = 0;
    bytes += std::max<std::size_t>(common::decode_utf8(clean_line, bytes, c), 1);
  }
  clean_line.resize(std::min(bytes, clean_line.size()));
  std::lock_guard lock(mutex_);
  if (lines_.size() >= kMaxStderrLines) lines_.pop_front();
  lines_.push_back(std::move(clean_line));
}

std::string StderrTail::joined() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines_[i]);
  }
  return out;
}

std::string stderr_tail(const std::shared_ptr<const StderrTail>& tail) {
  if (!tail) return {};
  std::string joined = tail->joined();
  if (common::is_unicode_blank(joined)) return {};
  return "\nserver stderr:\n" + joined;
}

std::expected<HeaderMap, McpError> build_header_map(std::string_view server_id,
                                                    const std::map<std::string, std::string>& headers) {
  HeaderMap out;
  for (const auto& [name, value] : headers) {
    const bool name_ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return token_char(c); });
    if (!name_ok) {
      return std::unexpected(
          McpError::unavailable(std::string(server_id), "`" + name + "` is not a valid HTTP header name"));
    }
    for (const char ch : value) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7f) {
        return std::unexpected(McpError::unavailable(
            std::string(server_id), "the value of header `" + name + "` is not valid in an HTTP header"));
      }
    }
    const auto same =
        std::find_if(out.begin(), out.end(), [&](const auto& e) { return common::ascii_iequals(e.first, name); });
    if (same != out.end()) out.erase(same);
    out.emplace_back(name, value);
  }
  return out;
}

std::string endpoint_label(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "configured HTTP endpoint";
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("#/?"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return "configured HTTP endpoint";
  return std::string(url.substr(0, scheme_end)) + "://" + std::string(rest);
}

std::string redact_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url.substr(0, url.find_first_of("?#")));
  std::string_view rest = url.substr(scheme_end + 3);
  const std::size_t authority_end = std::min(rest.find_first_of("#/?"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view path = rest.substr(authority_end);
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(url.substr(0, scheme_end)) + "://" + std::string(authority) + std::string(path);
}

}  // namespace vantro::mcp
