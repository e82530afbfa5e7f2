#include "awk_program.hpp"

#include <string>

namespace vantro::policy_core {
namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Past the closing quote or slash of a string or regex starting at `at`; npos when it never closes.
std::size_t skip_quoted(std::string_view t, std::size_t at, char close) {
  bool in_class = false;
  for (std::size_t k = at + 1; k < t.size(); ++k) {
    if (t[k] == '\\') {
      ++k;
    } else if (t[k] == '\n') {
      return std::string_view::npos;
    } else if (close == '/' && t[k] == '[') {
      in_class = true;
    } else if (close == '/' && t[k] == ']') {
      in_class = false;
    } else if (t[k] == close && !in_class) {
      return k + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool awk_program_only_prints(std::string_view t) {
  bool in_print = false;
  int print_depth = 0;
  int depth = 0;
  bool operand_expected = true;  // a '/' here opens a regex, not a division
  for (std::size_t k = 0; k < t.size();) {
    const char c = t[k];
    if (c == '"' || (c == '/' && operand_expected)) {
      const std::size_t end = skip_quoted(t, k, c);
      if (end == std::string_view::npos) return false;
      // What looks like a regex may be a division ("a++ / 2"): text that would matter as code is not skipped.
      const std::string_view body = t.substr(k, end - k);
      if (c == '/' &&
          (body.find('"') != std::string_view::npos || body.find("print") != std::string_view::npos ||
           body.find("getline") != std::string_view::npos || body.find("system") != std::string_view::npos ||
           body.find("ENVIRON") != std::string_view::npos || body.find('@') != std::string_view::npos))
        return false;
      k = end;
      operand_expected = false;
      continue;
    }
    if (c == '#') {
      while (k < t.size() && t[k] != '\n') ++k;
      continue;
    }
    if (c == '@') return false;  // @load, @include, indirect calls
    if (word_char(c)) {
      std::size_t end = k;
      while (end < t.size() && word_char(t[end])) ++end;
      const std::string_view w = t.substr(k, end - k);
      // ARGV and ARGC name the files awk goes on to read, beside its operands.
      if (w == "system" || w == "ENVIRON" || w == "PROCINFO" || w == "ARGV" || w == "ARGC") return false;
      if (w == "print" || w == "printf") {
        in_print = true;
        print_depth = depth;
      }
      if (w == "getline") {
        // getline [var] < file reads a file this analysis does not judge.
        std::size_t next = end;
        while (next < t.size() && (t[next] == ' ' || t[next] == '\t')) ++next;
        while (next < t.size() && (word_char(t[next]) || t[next] == '$')) ++next;
        while (next < t.size() && (t[next] == ' ' || t[next] == '\t')) ++next;
        if (next < t.size() && t[next] == '<') return false;
      }
      k = end;
      operand_expected = w == "in" || w == "return" || w == "print" || w == "printf";
      continue;
    }
    switch (c) {
      case '(': ++depth; break;
      case ')': --depth; break;
      case ';':
      case '\n':
      case '{':
      case '}': in_print = false; break;
      case '|':
        if (k + 1 < t.size() && t[k + 1] == '|') {
          ++k;
          break;
        }
        return false;  // a pipe to or from a command
      case '>':
        if (in_print && depth <= print_depth) return false;
        break;
      default: break;
    }
    if (c != ' ' && c != '\t') operand_expected = c != ')' && c != ']' && c != '$';
    ++k;
  }
  return true;
}

}  // namespace vantro::policy_core
