// Glob to RE2 translation: one left-to-right pass that emits an expression and reports the first fault.
#include "vantro/code_grep/glob.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "vantro/common/utf8.hpp"

namespace vantro::code_grep {
namespace {

constexpr std::string_view kAnyRun = "[^/]*";

// One scalar value as an RE2 literal, safe inside and outside a class.
void append_literal(std::string& out, char32_t cp) {
  if (cp < 0x80 && ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9'))) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  out += fmt::format("\\x{{{:x}}}", static_cast<std::uint32_t>(cp));
}

std::string char_text(char32_t cp) {
  std::string out;
  common::append_utf8(out, cp);
  return out;
}

class Translator {
 public:
  Translator(std::string_view glob, GlobDialect dialect) : glob_(glob), dialect_(dialect) {}

  std::expected<std::string, std::string> run() {
    while (i_ < glob_.size()) {
      if (auto fault = step(); !fault.empty()) return std::unexpected(fault);
    }
    if (in_braces_) return std::unexpected("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
    return out_;
  }

 private:
  // Reads one scalar value; an ill-formed byte stands for itself.
  char32_t next() {
    char32_t cp = 0;
    std::size_t n = common::decode_utf8(glob_, i_, cp);
    if (n == 0) {
      cp = static_cast<unsigned char>(glob_[i_]);
      n = 1;
    }
    i_ += n;
    return cp;
  }

  bool at_component_start() const { return out_start_of_component_; }

  std::string step() {
    char c = glob_[i_];
    if (c == '*') return star();
    bool component_start = out_start_of_component_;
    out_start_of_component_ = false;
    if (c == '?') {
      ++i_;
      out_ += "[^/]";
      return {};
    }
    if (c == '[') return char_class();
    if (c == '{') {
      if (in_braces_) return "nested alternate groups are not allowed";
      ++i_;
      in_braces_ = true;
      out_ += "(?:";
      brace_component_start_ = component_start;
      out_start_of_component_ = component_start;
      return {};
    }
    if (c == '}') {
      if (!in_braces_) return "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
      ++i_;
      in_braces_ = false;
      out_ += ")";
      return {};
    }
    if (c == ',' && in_braces_) {
      ++i_;
      out_ += "|";
      out_start_of_component_ = brace_component_start_;
      return {};
    }
    if (c == '\\') {
      ++i_;
      if (dialect_ == GlobDialect::path) return separator();
      if (i_ < glob_.size()) append_literal(out_, next());
      return {};
    }
    if (c == '/') {
      ++i_;
      return separator();
    }
    append_literal(out_, next());
    return {};
  }

  std::string separator() {
    out_ += '/';
    out_start_of_component_ = true;
    return {};
  }

  std::string star() {
    std::size_t run = 0;
    while (i_ + run < glob_.size() && glob_[i_ + run] == '*') ++run;
    std::size_t after = i_ + run;
    bool ends_component =
        after == glob_.size() || glob_[after] == '/' || (dialect_ == GlobDialect::path && glob_[after] == '\\');
    if (run >= 2) {
      if (!at_component_start() || !ends_component) {
        if (dialect_ == GlobDialect::path) return "invalid use of **; must be one path component";
        i_ = after;
        out_ += kAnyRun;
        out_start_of_component_ = false;
        return {};
      }
      i_ = after;
      if (i_ == glob_.size()) {
        out_ += ".*";
      } else {
        // "**/" spans zero or more whole components.
        ++i_;
        out_ += "(?:.*/)?";
      }
      out_start_of_component_ = true;
      return {};
    }
    ++i_;
    out_ += kAnyRun;
    out_start_of_component_ = false;
    return {};
  }

  std::string char_class() {
    std::size_t start = i_;
    ++i_;
    bool negated = false;
    if (i_ < glob_.size() && (glob_[i_] == '!' || glob_[i_] == '^')) {
      negated = true;
      ++i_;
    }
    std::string body;
    bool first = true;
    while (true) {
      if (i_ >= glob_.size()) {
        i_ = start;
        return "unclosed character class; missing ']'";
      }
      if (glob_[i_] == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      if (dialect_ == GlobDialect::gitignore && glob_[i_] == '\\' && i_ + 1 < glob_.size()) ++i_;
      char32_t lo = next();
      if (i_ + 1 < glob_.size() && glob_[i_] == '-' && glob_[i_ + 1] != ']') {
        ++i_;
        char32_t hi = next();
        if (lo > hi) return fmt::format("invalid range; '{}' > '{}'", char_text(lo), char_text(hi));
        append_literal(body, lo);
        body += '-';
        append_literal(body, hi);
      } else {
        append_literal(body, lo);
      }
    }
    // A negated class never matches the separator.
    out_ += negated ? "[^/" + body + "]" : "[" + body + "]";
    return {};
  }

  std::string_view glob_;
  GlobDialect dialect_;
  std::size_t i_ = 0;
  std::string out_;
  bool in_braces_ = false;
  bool out_start_of_component_ = true;
  bool brace_component_start_ = true;
};

}  // namespace

// "**", "**/*" and the like match every path; "**/*.ext" every path ending so, "*.ext" those without "/". An
// ending with a letter waits for RE2 when case is folded: RE2 folds beyond ASCII (k, the Kelvin sign).
std::optional<std::pair<GlobMatcher::Shape, std::string>> GlobMatcher::plain_shape(std::string_view glob,
                                                                                   bool case_sensitive) {
  bool anywhere = false;
  if (glob == "**") return std::pair(Shape::everything, std::string());
  while (glob.starts_with("**/")) {
    glob.remove_prefix(3);
    anywhere = true;
  }
  if (anywhere && (glob == "*" || glob == "**")) return std::pair(Shape::everything, std::string());
  if (glob.size() < 2 || glob[0] != '*') return std::nullopt;
  std::string_view ending = glob.substr(1);
  if (ending.find_first_of("*?[]{},\\/") != std::string_view::npos) return std::nullopt;
  auto folds = [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalpha(u) != 0;
  };
  if (!case_sensitive && std::any_of(ending.begin(), ending.end(), folds)) return std::nullopt;
  return std::pair(anywhere ? Shape::ending : Shape::top_ending, std::string(ending));
}

std::expected<std::string, std::string> glob_to_regex(std::string_view glob, GlobDialect dialect) {
  return Translator(glob, dialect).run();
}

GlobMatcher::GlobMatcher(std::unique_ptr<re2::RE2> re, Shape shape, std::string ending)
    : re_(std::move(re)), shape_(shape), ending_(std::move(ending)) {}
GlobMatcher::GlobMatcher(GlobMatcher&&) noexcept = default;
GlobMatcher& GlobMatcher::operator=(GlobMatcher&&) noexcept = default;
GlobMatcher::~GlobMatcher() = default;

std::expected<GlobMatcher, std::string> GlobMatcher::compile(std::string_view glob, GlobDialect dialect,
                                                             bool case_sensitive) {
  if (auto plain = plain_shape(glob, case_sensitive)) return GlobMatcher(nullptr, plain->first, plain->second);
  auto text = glob_to_regex(glob, dialect);
  if (!text) return std::unexpected(fmt::format("error parsing glob '{}': {}", glob, text.error()));
  re2::RE2::Options options;
  options.set_case_sensitive(case_sensitive);
  options.set_log_errors(false);
  options.set_dot_nl(true);
  auto re = std::make_unique<re2::RE2>(*text, options);
  if (!re->ok()) return std::unexpected(re->error());
  return GlobMatcher(std::move(re), Shape::regex, {});
}

bool GlobMatcher::matches(std::string_view relative_path) const {
  switch (shape_) {
    case Shape::everything: return true;
    case Shape::ending: return relative_path.ends_with(ending_);
    case Shape::top_ending:
      return relative_path.ends_with(ending_) && relative_path.find('/') == std::string_view::npos;
    case Shape::regex: break;
  }
  return re2::RE2::FullMatch(re2::StringPiece(relative_path.data(), relative_path.size()), *re_);
}

}  // namespace vantro::code_grep
