// Command substitutions whose output is one plain token, whatever the machine: as an option's value
// ("make -j$(nproc)") they carry no path, no option and no rule. Quoted, as the value of an option that only
// takes text, any output is that text.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "effect_words.hpp"
#include "vantro/policy_core/known_forms.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {
namespace {

bool token_text(std::string_view t, std::string_view extra) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           extra.find(c) != std::string_view::npos;
  });
}

bool date_format(std::string_view t) {
  if (!t.starts_with("+")) return false;
  for (std::size_t k = 1; k < t.size(); ++k) {
    if (t[k] == '%' && k + 1 < t.size() && std::isalpha(static_cast<unsigned char>(t[k + 1]))) ++k;
    else if (std::string_view("-:._").find(t[k]) == std::string_view::npos) return false;
  }
  return true;
}

// The command line `body` exactly, without variables, quotes or other commands.
bool prints_one_token(std::string_view body) {
  std::vector<std::string_view> w;
  for (std::size_t at = 0; at < body.size();) {
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < body.size() && body[end] != ' ' && body[end] != '\t') ++end;
    if (end > at) w.push_back(body.substr(at, end - at));
    at = end;
  }
  if (w.empty() || !std::all_of(w.begin(), w.end(), [](std::string_view t) { return token_text(t, "-+%=:."); }))
    return false;
  auto rest_in = [&](std::initializer_list<std::string_view> allowed) {
    return std::all_of(w.begin() + 1, w.end(), [&](std::string_view t) {
      return std::find(allowed.begin(), allowed.end(), t) != allowed.end();
    });
  };
  if (w[0] == "nproc") return rest_in({"--all"});
  if (w[0] == "whoami") return w.size() == 1;
  if (w[0] == "getconf")
    return w.size() == 2 && (w[1].starts_with("_NPROCESSORS") || w[1] == "PAGESIZE" || w[1] == "LONG_BIT");
  if (w[0] == "id") return w.size() == 2 && rest_in({"-u", "-g", "-un", "-gn", "-ru", "-rg"});
  if (w[0] == "uname") return w.size() > 1 && rest_in({"-m", "-s", "-r", "-n", "-p", "-i", "-o"});
  // A format's own letters are printed as they stand ("+core.pager=x"): only conversions and separators.
  if (w[0] == "date")
    return std::all_of(w.begin() + 1, w.end(), [](std::string_view t) { return t == "-u" || date_format(t); });
  if (w[0] == "git" && w.size() >= 3 && w[1] == "rev-parse" && w.back() == "HEAD")
    return std::all_of(w.begin() + 2, w.end() - 1,
                       [](std::string_view t) { return t == "--short" || t.starts_with("--short="); });
  return false;
}

// git's options whose value is text it matches or records (a name, a message, a date), never a path or a program.
constexpr std::string_view kGitTextOptions =
    "--author= --committer= --message= --grep= --since= --until= --after= "
    "--before= --date=";

}  // namespace

bool option_with_text_value(std::string_view program, const Word& w) {
  if (program != "git" || w.parts.empty() || w.parts[0].kind != WordPart::Kind::Literal) return false;
  const std::string& first = w.parts[0].text;
  const auto eq = first.find('=');
  if (!first.starts_with("--") || eq == std::string::npos) return false;
  const std::string_view option = std::string_view(first).substr(0, eq + 1);
  if (!effects::in_list(kGitTextOptions, option)) return false;
  // Each substitution quoted, so that its output stays the option's value.
  bool substituted = false;
  for (std::size_t k = 1; k < w.parts.size(); ++k) {
    const auto& p = w.parts[k];
    if (p.kind == WordPart::Kind::CommandSubst && p.quoted) substituted = true;
    else if (p.kind != WordPart::Kind::Literal) return false;
  }
  return substituted;
}

bool plugin_found_by_name(std::string_view program, const Word& w) {
  if ((program != "protoc" && program != "grpc_tools.protoc") || w.parts.size() != 2 ||
      w.parts[0].kind != WordPart::Kind::Literal || !w.parts[0].text.starts_with("--plugin=") ||
      w.parts[1].kind != WordPart::Kind::CommandSubst)
    return false;
  const std::string text = w.render();
  return known_protoc_plugin(found_program_name(std::string_view(text).substr(text.rfind('=') + 1)));
}

bool lists_go_root(std::string_view program, const Word& w, std::string_view line) {
  if (program != "ls" || w.parts.empty() || w.parts[0].kind != WordPart::Kind::CommandSubst || w.has_pattern)
    return false;
  std::string_view body = w.parts[0].text;
  while (body.starts_with(' ')) body.remove_prefix(1);
  while (body.ends_with(' ')) body.remove_suffix(1);
  if (body != "go env GOROOT") return false;
  std::string rest;
  for (std::size_t k = 1; k < w.parts.size(); ++k) {
    if (w.parts[k].kind != WordPart::Kind::Literal) return false;
    rest += w.parts[k].text;
  }
  if ((!rest.empty() && !rest.starts_with('/')) || rest.find("..") != std::string::npos) return false;
  // GOROOT, GOENV and GOTOOLCHAIN set on the line, or written with go env -w, move the folder.
  std::size_t named = 0;
  std::size_t queried = 0;
  for (auto at = line.find("GOROOT"); at != std::string_view::npos; at = line.find("GOROOT", at + 1)) ++named;
  for (auto at = line.find("go env GOROOT"); at != std::string_view::npos; at = line.find("go env GOROOT", at + 1))
    ++queried;
  return named == queried && line.find("GOENV") == std::string_view::npos &&
         line.find("GOTOOLCHAIN") == std::string_view::npos && line.find("env -w") == std::string_view::npos;
}

bool option_with_token_value(const Word& w) {
  std::size_t subst = 0;
  for (std::size_t k = 0; k < w.parts.size(); ++k) {
    const auto& p = w.parts[k];
    if (p.kind == WordPart::Kind::CommandSubst) {
      if (++subst > 1 || !prints_one_token(p.text)) return false;
    } else if (p.kind != WordPart::Kind::Literal || !p.text.starts_with("-") || k > 0) {
      // Only an option's letters or name before the value, nothing after it.
      return false;
    }
  }
  return subst == 1;
}

}  // namespace vantro::policy_core
