#include "front_matter.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "vantro/codec/codec.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::engine::skills {

constexpr auto describe(codec::tag_t<Frontmatter>) {
  using namespace codec;
  return record<Frontmatter>("Frontmatter", nullable("name", &Frontmatter::name),
                             nullable("description", &Frontmatter::description),
                             nullable("when_to_use", &Frontmatter::when_to_use));
}

namespace {

std::size_t skip_breaks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

bool invisible(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

}  // namespace

std::optional<FrontMatterSplit> split_front_matter(std::string_view text) {
  if (!text.starts_with("---")) return std::nullopt;
  std::size_t at = 3;
  while (at < text.size() && text[at] == '\r') ++at;
  if (at >= text.size() || text[at] != '\n') return std::nullopt;
  const std::string_view rest = text.substr(at + 1);
  const std::size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return std::nullopt;
  std::size_t body = skip_breaks(rest, close);
  body = skip_breaks(rest, body + 3);
  return FrontMatterSplit{rest.substr(0, close), rest.substr(body)};
}

std::optional<std::string> read_front_matter(std::string_view front, Frontmatter& out) {
  auto read = codec::read_yaml<Frontmatter>(front);
  if (!read) return read.error().message();
  out = std::move(*read);
  return std::nullopt;
}

std::vector<std::string> unsupported_features(std::string_view front) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFeatures{{
      {"allowed_tools", "allowed_tools (pre-authorisation)"},
      {"context", "context: fork (running in a sub-agent)"},
      {"model", "model / effort overrides"},
      {"effort", "model / effort overrides"},
  }};
  std::vector<std::string> found;
  for (const auto& [key, description] : kFeatures) {
    bool present = false;
    std::size_t start = 0;
    while (!present && start <= front.size()) {
      std::size_t end = front.find('\n', start);
      if (end == std::string_view::npos) end = front.size();
      std::string_view line = front.substr(start, end - start);
      line.remove_prefix(std::min(line.find_first_not_of(" \t\r\v\f"), line.size()));
      present = line.starts_with(key) && line.substr(key.size()).starts_with(':');
      start = end + 1;
    }
    if (present && std::ranges::find(found, description) == found.end()) found.emplace_back(description);
  }
  return found;
}

bool has_invisible_character(std::string_view value) {
  for (std::size_t i = 0; i < value.size();) {
    char32_t c = 0;
    const std::size_t n = common::decode_utf8(value, i, c);
    if (n == 0) return true;  // not reached for text read as UTF-8
    if (invisible(c)) return true;
    i += n;
  }
  return false;
}

}  // namespace vantro::engine::skills
