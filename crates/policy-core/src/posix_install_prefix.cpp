// Where a build's install step copies what it built: the prefix an earlier configure step of the line gave it
// (in the same folder), or the staging folder (DESTDIR) the install names itself. Into the workspace it is a write
// there, as the build's own files are; anywhere else it stays a question.
#include <optional>
#include <string>

#include "effect_words.hpp"
#include "vantro/policy_core/known_forms.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {
namespace {

// The word's text after `option`: literal, or $PWD (the folder the command runs in) followed by literal text.
std::optional<std::string> option_value(const Word& w, std::string_view option, const std::optional<std::string>& cwd) {
  std::string text;
  for (const auto& p : w.parts) {
    if (p.kind == WordPart::Kind::Literal) text += p.text;
    else if (p.kind == WordPart::Kind::Param && p.text == "PWD" && cwd && text == option) text += *cwd;
    else return std::nullopt;
  }
  if (!text.starts_with(option) || text.size() == option.size()) return std::nullopt;
  return text.substr(option.size());
}

bool names_install(std::span<const Word> args) {
  for (const auto& w : args)
    if (w.literal_text() == "install") return true;
  return false;
}

}  // namespace

void PosixAnalyzer::note_install_prefix(std::string_view name, std::span<const Word> args,
                                        const std::optional<std::string>& cwd) {
  std::string_view option;
  if (name == "configure") option = "--prefix=";
  else if (name == "cmake") option = "-DCMAKE_INSTALL_PREFIX=";
  else return;
  for (const auto& w : args) {
    const auto value = option_value(w, option, cwd);
    if (!value) continue;
    install_prefix_ = InstallPrefix{resolve_value(*value, cwd), cwd};
  }
}

void PosixAnalyzer::judge_install(std::string_view name, std::span<const Word> args,
                                  const std::optional<std::string>& cwd) {
  if ((name != "make" && name != "gmake") || !names_install(args)) return;
  Exec* found = nullptr;
  for (auto it = out_.rbegin(); it != out_.rend() && !found; ++it) found = std::get_if<Exec>(&*it);
  if (!found || found->dynamic_args) return;
  Exec& exec = *found;
  std::optional<ResolvedPath> prefix;
  Exec rest{exec.head, {}, false};
  for (std::size_t k = 0; k < exec.args.size(); ++k) {
    const std::string& a = exec.args[k];
    if (k > 0 && a == "install") continue;
    // make's own folder and makefile options point it at another build.
    if (a.starts_with("-C") || a.starts_with("-f") || a.starts_with("--directory") || a.starts_with("--file") ||
        a.starts_with("--makefile"))
      return;
    // Any other variable (bindir=, INSTALL=) may send a part elsewhere or name the program that copies.
    if (a.find('=') != std::string::npos && !a.starts_with("-")) {
      const std::size_t eq = a.find('=');
      // A prefix variable is a Makefile's own name (autotools reads prefix, others PREFIX): only DESTDIR is
      // honoured by both.
      if (std::string_view(a).substr(0, eq) != "DESTDIR") return;
      const ResolvedPath value = resolve_value(a.substr(eq + 1), cwd);
      if (value.zone != Zone::workspace) return;
      prefix = value;
    }
    rest.args.push_back(a);
  }
  if (!prefix && install_prefix_ && install_prefix_->folder == cwd) prefix = install_prefix_->path;
  if (!prefix || prefix->zone != Zone::workspace) return;
  exec.known_form = known_safe_form(rest);
  out_.emplace_back(PathAccess{*prefix, Access::write});
}

}  // namespace vantro::policy_core
