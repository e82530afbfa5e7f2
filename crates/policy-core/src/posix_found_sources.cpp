// javac given the sources a find lists, `javac -d out $(find src -name '*.java')`: the shell splits the list at
// blanks and a name could become one of javac's options (-J runs the JVM with it, -processorpath loads code).
#include "vantro/policy_core/parser.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {

// Each word that is such a listing becomes its starts' sources, when the walk at judgement finds no name below
// them that a blank or a quote splits: every name the list gives is then one word below a start, never an option.
bool PosixAnalyzer::found_sources(std::span<const Word> args, const AnalysisState& state, std::vector<Word>& out) {
  bool found_any = false;
  for (const auto& w : args) {
    if (w.parts.size() != 1 || w.parts[0].kind != WordPart::Kind::CommandSubst) {
      out.push_back(w);
      continue;
    }
    const auto lone = lone_substituted_command(w);
    if (!lone) return false;
    auto found = nul_found_files((*lone)[0].command, roots_, state.cwd);
    if (!found || !found->lines || found->name_pattern != "*.java" || found->folded) return false;
    const std::size_t before = out_.size();
    note_found_files(*found, state.cwd);
    if (out_.size() != before) return false;  // what the walk found asks on its own
    for (const auto& start : found->starts) out.emplace_back().push_text(start.raw + "/**/*.java");
    found_any = true;
  }
  return found_any;
}

}  // namespace vantro::policy_core
