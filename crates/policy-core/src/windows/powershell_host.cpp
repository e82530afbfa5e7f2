// The PowerShell host program's own flags, the nesting bound and the analysis state.
#include <array>

#include "vantro/policy_core/text.hpp"
#include "vantro/policy_core/windows/analysis.hpp"

namespace vantro::policy_core::windows {
namespace {

constexpr std::array<std::string_view, 8> kValueFlags{"-executionpolicy", "-windowstyle",      "-workingdirectory",
                                                      "-psconsolefile",   "-version",          "-inputformat",
                                                      "-outputformat",    "-configurationname"};
// Flags known to take no value; any other flag may change what the host runs.
constexpr std::array<std::string_view, 11> kSwitches{
    "-nologo", "-noexit",      "-noprofile",         "-noninteractive", "-sta", "-mta",
    "-login",  "-interactive", "-noprofileloadtime", "-help",           "-?"};

bool is_prefix(std::string_view w, std::string_view flag) { return flag.starts_with(w); }

std::string join_raw(const std::vector<HostWord>& words, std::size_t from) {
  std::string out;
  for (std::size_t k = from; k < words.size(); ++k) {
    if (k > from) out += ' ';
    out += words[k].raw;
  }
  return out;
}

}  // namespace

AnalysisState new_analysis_state(std::string_view cwd) {
  AnalysisState state;
  WinPath p = normalize_windows_path(cwd);
  if (p.kind == WinPath::Kind::Absolute) state.context = AnalysisContext::make(p.absolute);
  return state;
}

void analyze_powershell_nested(const PathRoots& roots, std::string_view text, AnalysisState& state, unsigned depth,
                               Operations& out) {
  if (depth <= kMaxNestingDepth) {
    analyze_powershell_text(roots, text, state, depth, out);
    return;
  }
  out.emplace_back(Opaque{"recursion depth exceeded", first_chars(text, kMaxSnippetChars)});
}

void analyze_cmd_nested(const PathRoots& roots, std::string_view text, AnalysisState& state, unsigned depth,
                        Operations& out) {
  if (depth <= kMaxNestingDepth) {
    analyze_cmd_text(roots, text, state, depth, out);
    return;
  }
  out.emplace_back(Opaque{"recursion depth exceeded", first_chars(text, kMaxSnippetChars)});
}

void analyze_powershell_host(const PathRoots& roots, const std::vector<HostWord>& words, AnalysisState& state,
                             unsigned depth, Operations& out) {
  // -WorkingDirectory moves where the payload runs: it gets a state of its own.
  std::optional<AnalysisState> moved;
  auto effective = [&]() -> AnalysisState& { return moved ? *moved : state; };
  auto opaque = [&](std::string reason, std::string snippet) {
    out.emplace_back(Opaque{std::move(reason), std::move(snippet)});
  };
  for (std::size_t k = 0; k < words.size(); ++k) {
    const HostWord& w = words[k];
    if (!w.value) {
      opaque("dynamic argument to powershell host", w.raw);
      return;
    }
    std::string lw = unicode_lower(*w.value);
    if (lw.empty() || lw[0] != '-') {
      // Windows PowerShell runs words that are not a script file as a command, as -Command would.
      if (!lw.ends_with(".ps1")) {
        opaque("powershell given a command without -Command (not analyzed)", w.raw);
        return;
      }
      out.emplace_back(Script{"powershell", classify_path(roots, *w.value, effective().context, false)});
      return;
    }
    if (lw == "-e" || lw == "-ec" || (lw.size() >= 3 && lw.size() <= 15 && is_prefix(lw, "-encodedcommand"))) {
      opaque("powershell -EncodedCommand (base64 payload, not analyzed)", k + 1 < words.size() ? words[k + 1].raw : "");
      return;
    }
    if (lw.size() >= 2 && lw.size() <= 8 && is_prefix(lw, "-command")) {
      if (k + 1 >= words.size()) {
        opaque("powershell -Command with no payload (stdin)", "");
        return;
      }
      std::string text;
      for (std::size_t p = k + 1; p < words.size(); ++p) {
        if (!words[p].value) {
          opaque("powershell -Command with dynamic payload", join_raw(words, k + 1));
          return;
        }
        if (p > k + 1) text += ' ';
        text += *words[p].value;
      }
      AnalysisState copy = effective();
      analyze_powershell_nested(roots, text, copy, depth + 1, out);
      return;
    }
    if (lw.size() >= 2 && lw.size() <= 5 && is_prefix(lw, "-file")) {
      if (k + 1 < words.size() && words[k + 1].value)
        out.emplace_back(Script{"powershell", classify_path(roots, *words[k + 1].value, effective().context, false)});
      else opaque("powershell -File with dynamic path", k + 1 < words.size() ? words[k + 1].raw : "");
      return;
    }
    std::string_view value_flag;
    for (auto f : kValueFlags)
      if (is_prefix(lw, f)) {
        value_flag = f;
        break;
      }
    if (lw == "-ep") value_flag = "-executionpolicy";
    if (lw == "-wd") value_flag = "-workingdirectory";
    if (!value_flag.empty()) {
      if (value_flag == "-workingdirectory" && k + 1 < words.size()) {
        AnalysisState next = effective();
        const HostWord& dir = words[k + 1];
        Resolution r;
        if (dir.value) r = resolve_windows_path(roots, *dir.value, next.context);
        if (r.kind == Resolution::Kind::Absolute) next.context.set_cwd(r.path);
        else next.context.forget_cwd();
        moved = std::move(next);
      }
      ++k;
      continue;
    }
    bool known = false;
    for (auto s : kSwitches)
      if (is_prefix(lw, s)) {
        known = true;
        break;
      }
    if (!known) {
      opaque("unknown powershell host flag " + *w.value + " — payload not analyzed", join_raw(words, k));
      return;
    }
  }
  opaque("powershell reading commands from stdin", "");
}

}  // namespace vantro::policy_core::windows
