#include "shell_arithmetic.hpp"

#include <algorithm>

#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {

bool arithmetic_char(char c) {
  return is_ascii_alnum(c) || std::string_view("_ \t+-*/%<>=!&|^~?:,()").find(c) != std::string_view::npos;
}

bool plain_arithmetic(std::string_view body, std::span<const std::string> numbers, bool targets) {
  for (std::size_t at = 0; at < body.size();) {
    const char c = body[at];
    if (!arithmetic_char(c) && c != ';') return false;
    if (!is_ascii_alnum(c) && c != '_') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < body.size() && (is_ascii_alnum(body[end]) || body[end] == '_')) ++end;
    const std::string_view token = body.substr(at, end - at);
    // A number written in digits alone; 0x1f and 2#101 read their letters as digits of another base.
    if (is_ascii_digit(c)) {
      for (char d : token)
        if (!is_ascii_digit(d)) return false;
    } else if (std::find(numbers.begin(), numbers.end(), token) == numbers.end()) {
      std::size_t next = end;
      while (next < body.size() && (body[next] == ' ' || body[next] == '\t')) ++next;
      if (!targets || next == body.size() || body[next] != '=' || body.substr(next, 2) == "==") return false;
    }
    at = end;
  }
  return true;
}

std::optional<std::string_view> arithmetic_body(std::string_view text) {
  if (text.size() < 4 || !text.starts_with("((") || !text.ends_with("))")) return std::nullopt;
  return text.substr(2, text.size() - 4);
}

std::optional<std::vector<std::string>> sequence_ends(std::string_view text) {
  if (text.size() < 6 || text.front() != '{' || text.back() != '}') return std::nullopt;
  const std::string_view inner = text.substr(1, text.size() - 2);
  const std::size_t dots = inner.find("..");
  if (dots == std::string_view::npos) return std::nullopt;
  const std::string_view first = inner.substr(0, dots);
  std::string_view last = inner.substr(dots + 2);
  std::size_t every = 1;
  if (const std::size_t step = last.find(".."); step != std::string_view::npos) {
    const std::string_view by = last.substr(step + 2);
    if (by.empty() || !std::all_of(by.begin(), by.end(), [](char d) { return is_ascii_digit(d); })) return std::nullopt;
    every = by.size() > 2 ? 100 : std::max<std::size_t>(1, static_cast<std::size_t>(std::stoi(std::string(by))));
    last = last.substr(0, step);
  }
  auto digits = [](std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char d) { return is_ascii_digit(d); });
  };
  // {A..z} passes the signs between the capitals and the small letters.
  auto letters = [&] {
    return first.size() == 1 && last.size() == 1 &&
           ((first[0] >= 'a' && first[0] <= 'z' && last[0] >= 'a' && last[0] <= 'z') ||
            (first[0] >= 'A' && first[0] <= 'Z' && last[0] >= 'A' && last[0] <= 'Z'));
  };
  if (digits(first) && digits(last)) return std::vector<std::string>{std::string(first), std::string(last)};
  if (!letters()) return std::nullopt;
  // Each letter may be an option of its own, so each is judged.
  std::vector<std::string> words;
  const int from = first[0], to = last[0], by = from <= to ? 1 : -1;
  for (int c = from;; c += by * static_cast<int>(every)) {
    if (by > 0 ? c > to : c < to) break;
    words.emplace_back(1, static_cast<char>(c));
  }
  return words;
}

std::vector<std::string> header_assigns(std::string_view body) {
  std::vector<std::string> names;
  const std::string_view init = body.substr(0, body.find(';'));
  for (std::size_t at = 0; at < init.size(); ++at) {
    if (init[at] != '=' || (at + 1 < init.size() && init[at + 1] == '=')) continue;
    std::size_t end = at;
    while (end > 0 && (init[end - 1] == ' ' || init[end - 1] == '\t')) --end;
    std::size_t start = end;
    while (start > 0 && (is_ascii_alnum(init[start - 1]) || init[start - 1] == '_')) --start;
    if (start < end && !is_ascii_digit(init[start])) names.emplace_back(init.substr(start, end - start));
  }
  return names;
}

}  // namespace vantro::policy_core
