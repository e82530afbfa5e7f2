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

bool plain_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// Whether anything in the line may give TMPDIR another value: the name written other than as a plain expansion
// (an assignment, a loop, read, an arithmetic or ${TMPDIR:=...}), or a builtin that sets a name it may build.
bool may_set_temp_dir(std::string_view line) {
  for (std::size_t at = line.find("TMPDIR"); at != std::string_view::npos; at = line.find("TMPDIR", at + 1)) {
    const std::size_t end = at + 6;
    const bool plain = at >= 1 && line[at - 1] == '$' &&
                       (end == line.size() || !plain_name_char(line[end]) || line[end] == '.' || line[end] == '-');
    const bool braced = at >= 2 && line.substr(at - 2, 2) == "${" && end < line.size() && line[end] == '}';
    if (!plain && !braced) return true;
  }
  if (line.find("${!") != std::string_view::npos) return true;
  static constexpr std::string_view kSetters[] = {"export", "declare", "typeset",   "local",   "readonly",
                                                  "read",   "mapfile", "readarray", "getopts", "eval",
                                                  "source", "unset",   "let",       "wait",    "printf"};
  for (std::size_t k = 0; k < line.size();) {
    const bool word_char = plain_name_char(line[k]) && line[k] != '.' && line[k] != '-';
    if (!word_char) {
      // ". FILE" sources it.
      if (line[k] == '.' && k + 1 < line.size() && (line[k + 1] == ' ' || line[k + 1] == '\t') &&
          (k == 0 || std::string_view(" \t\n;&|(").find(line[k - 1]) != std::string_view::npos))
        return true;
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < line.size() && plain_name_char(line[end]) && line[end] != '.' && line[end] != '-') ++end;
    if (std::find(std::begin(kSetters), std::end(kSetters), line.substr(k, end - k)) != std::end(kSetters)) return true;
    k = end;
  }
  return false;
}

}  // namespace

std::optional<std::string> PosixAnalyzer::own_temp_file(const Word& w) const {
  if (w.parts.size() != 2 || w.parts[0].kind != WordPart::Kind::Param || w.parts[0].text != "TMPDIR" ||
      w.parts[1].kind != WordPart::Kind::Literal || w.has_pattern)
    return std::nullopt;
  const std::string_view rest = w.parts[1].text;
  if (rest.size() < 2 || rest[0] != '/' || rest[1] == '.' || rest[1] == '-' ||
      !std::all_of(rest.begin() + 1, rest.end(), plain_name_char) || may_set_temp_dir(line_))
    return std::nullopt;
  return "$TMPDIR" + std::string(rest);
}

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
  const auto text = stdin_text_->literal_text();
  // The confined command's own temporary folder holds only what the line writes there: one script, whose write
  // is no one else's file.
  if (const auto temp = text ? own_temp_file(*target) : std::nullopt) {
    const auto* write = out_.empty() ? nullptr : std::get_if<PathAccess>(&out_.back());
    const bool first = std::none_of(written_texts_.begin(), written_texts_.end(),
                                    [](const WrittenText& t) { return t.path.starts_with("$TMPDIR/"); });
    if (!first || !write || write->access != Access::write || write->target.raw != target->render()) return;
    out_.pop_back();
    written_texts_.push_back({*temp, *text, out_.size()});
    return;
  }
  const ResolvedPath path = resolve_word_path(*target, cwd);
  const auto plain = path.zone == Zone::workspace ? plain_path(*target, cwd, path.resolved) : std::nullopt;
  if (!plain || !text) return;
  written_texts_.push_back({*plain, *text, out_.size()});
}

// The text a file the line wrote holds when `script` runs it: the first write of it, with nothing recorded since
// that could change it.
const std::string* PosixAnalyzer::written_text(const Word& script, const std::optional<std::string>& cwd) const {
  auto path = own_temp_file(script);
  if (!path) path = plain_path(script, cwd, resolve_word_path(script, cwd).resolved);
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
  const auto temp = own_temp_file(script);
  const std::string path = temp ? *temp : *resolve_word_path(script, state.cwd).resolved;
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
  const auto literal = script.literal_text();
  const auto argv = python && literal ? python_argv(*literal, arguments) : std::nullopt;
  // From the temporary folder, python finds nothing beside the script: judged as code run here, it is judged
  // against more modules than it could load.
  if ((python && record_python_reads(*text, state, temp ? std::nullopt : std::optional<std::string>(path),
                                     argv ? &*argv : nullptr)) ||
      (node && record_inline_reads(name, *text, state)))
    return true;
  opaque("runs " + script.render() + ", which the line wrote (not analyzed)", script.render());
  return true;
}

}  // namespace vantro::policy_core
