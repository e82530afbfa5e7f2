// A script the line writes whole from a quoted here-document and then runs: its text is known at judgement, so
// the run is judged as that text given inline would be.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

// The path a literal names as written, when no link along it could lead elsewhere: the file a later command
// runs by the same name is then the one written.
std::optional<std::string> plain_path(const Word& w, const std::optional<std::string>& cwd,
                                      const std::optional<std::string>& resolved) {
  const auto lit = w.literal_text();
  if (!lit || lit->empty() || !resolved || w.has_pattern || lit->starts_with('~')) return std::nullopt;
  if (!lit->starts_with('/') && !cwd) return std::nullopt;
  const std::filesystem::path named = lit->starts_with('/') ? *lit : *cwd + "/" + *lit;
  if (named.lexically_normal().string() != *resolved) return std::nullopt;
  struct stat st;
  if (::lstat(resolved->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::nullopt;
  return resolved;
}

}  // namespace

void PosixAnalyzer::note_written_text(const SimpleCommand& command, std::span<const Word> words,
                                      const CommandHead& head, const std::optional<std::string>& cwd) {
  // `cat > FILE <<'EOF'`: nothing but the text reaches the file, and the command ends before the next one runs.
  // <<- drops the body's leading tabs, which the text held here keeps.
  if (!stdin_text_ || head.name != "cat" || head.index != 0 || words.size() != 1 || !command.assignments.empty() ||
      command.pipeline_stage || command.stdin_piped || line_.find("<<-") != std::string_view::npos)
    return;
  const Word* target = nullptr;
  for (const auto& r : command.redirects) {
    if (r.op == RedirectOp::Heredoc) continue;
    if (r.op != RedirectOp::Out || (r.fd && *r.fd != 1) || !r.target || target) return;
    target = &*r.target;
  }
  if (!target) return;
  const ResolvedPath path = resolve_word_path(*target, cwd);
  const auto text = stdin_text_->literal_text();
  const auto plain = path.zone == Zone::workspace ? plain_path(*target, cwd, path.resolved) : std::nullopt;
  if (!plain || !text) return;
  written_texts_.push_back({*plain, *text, out_.size()});
}

// The text a file the line wrote holds when `script` runs it: the first write of it, with nothing recorded since
// that could change it.
const std::string* PosixAnalyzer::written_text(const Word& script, const std::optional<std::string>& cwd) const {
  const auto path = plain_path(script, cwd, resolve_word_path(script, cwd).resolved);
  if (!path) return nullptr;
  const auto first =
      std::find_if(written_texts_.begin(), written_texts_.end(), [&](const WrittenText& w) { return w.path == *path; });
  if (first == written_texts_.end() || may_change(*path, first->at)) return nullptr;
  return &first->text;
}

// Whether an operation from `from` on may have written `path`.
bool PosixAnalyzer::may_change(const std::string& path, std::size_t from) const {
  for (std::size_t k = from; k < out_.size(); ++k) {
    const Operation& op = out_[k];
    if (std::holds_alternative<Script>(op)) return true;
    const auto* p = std::get_if<PathAccess>(&op);
    if (p && p->access != Access::read && (!p->target.resolved || path_starts_with(path, *p->target.resolved)))
      return true;
  }
  return false;
}

std::optional<std::vector<std::string>> PosixAnalyzer::python_argv(std::string first, std::span<const Word> words) {
  std::vector<std::string> argv{std::move(first)};
  for (const auto& w : words) {
    // A pattern, a brace or a tilde is expanded by bash before python sees it.
    auto lit = w.literal_text();
    if (!lit || w.has_pattern || std::any_of(lit->begin(), lit->end(), [](char c) { return c == '~'; }))
      return std::nullopt;
    argv.push_back(std::move(*lit));
  }
  return argv;
}

bool PosixAnalyzer::run_written_text(std::string_view name, const Word& script, const AnalysisState& state,
                                     unsigned depth, std::span<const Word> arguments) {
  if (written_texts_.empty()) return false;
  const bool shell = name == "bash" || name == "sh", python = name == "python" || name == "python3";
  if (!shell && !python && name != "node" && name != "nodejs") return false;
  const std::string* text = written_text(script, state.cwd);
  if (!text) return false;
  const std::string path = *resolve_word_path(script, state.cwd).resolved;
  if (shell) {
    AnalysisState copy = state;
    const std::size_t from = out_.size();
    analyze_text(*text, copy, depth + 1);
    written_run_ = path;
    // The shell reads a script as it goes: what the script writes onto its own file is what it runs next.
    if (may_change(path, from))
      opaque("runs " + script.render() + ", which writes its own file as it runs (not analyzed)", script.render());
    return true;
  }
  written_run_ = path;
  // node resolves require() from the script's folder, which the inline reader takes to be the working folder.
  const bool node = (name == "node" || name == "nodejs") && state.cwd &&
                    resolve_value(".", state.cwd).resolved == path.substr(0, path.rfind('/'));
  const auto argv = python ? python_argv(*script.literal_text(), arguments) : std::nullopt;
  if ((python && record_python_reads(*text, state, path, argv ? &*argv : nullptr)) ||
      (node && record_inline_reads(name, *text, state)))
    return true;
  opaque("runs " + script.render() + ", which the line wrote (not analyzed)", script.render());
  return true;
}

}  // namespace vantro::policy_core
