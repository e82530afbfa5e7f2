// Benchmark runners take the commands they time as words: each is a shell line, judged as one.
#include "effect_words.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {
namespace {

// Lines hyperfine runs around the timed ones.
constexpr std::string_view kLineOptions = "-p --prepare -c --cleanup -s --setup --conclude";
// Values that are counts, names or styles.
constexpr std::string_view kPlainOptions =
    "-w --warmup -r --runs -m --min-runs -M --max-runs -n --command-name --style -u --time-unit --sort";
constexpr std::string_view kExports = "--export-json --export-csv --export-markdown --export-asciidoc --export-orgmode";
constexpr std::string_view kSwitches = "-N -i --ignore-failure --show-output -h --help -V --version";

}  // namespace

bool PosixAnalyzer::analyze_benchmark(std::string_view name, std::span<const Word> args, AnalysisState& state,
                                      unsigned depth) {
  if (name != "hyperfine") return false;
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto lit = args[k].literal_text();
    if (!lit) {
      opaque("dynamic token in hyperfine arguments — refusing to guess the command", join_words(args.subspan(k)));
      return true;
    }
    std::string option = *lit;
    std::optional<std::string> value;
    if (const auto eq = option.find('='); option.starts_with("--") && eq != std::string::npos) {
      value = option.substr(eq + 1);
      option.resize(eq);
    }
    if (!option.starts_with("-") || option.size() < 2) {
      lines.push_back(*lit);
      continue;
    }
    if (effects::in_list(kSwitches, option) && !value) continue;
    const bool shell = option == "-S" || option == "--shell" || option == "--output";
    if (!effects::in_list(kLineOptions, option) && !effects::in_list(kPlainOptions, option) &&
        !effects::in_list(kExports, option) && option != "--input" && !shell) {
      // -P, -L and -D put values into the lines, and other options are not known.
      opaque("hyperfine " + option + " (not analyzed)", join_words(args));
      return true;
    }
    if (!value && ++k < args.size()) value = args[k].literal_text();
    if (!value) {
      opaque("hyperfine " + option + " without a known value", join_words(args));
      return true;
    }
    if (effects::in_list(kLineOptions, option)) lines.push_back(*value);
    else if (effects::in_list(kExports, option)) {
      // The export holds the lines and names given here, text the line wrote.
      out_.emplace_back(PathAccess{resolve_value(*value, state.cwd), Access::write});
      note_fetched(std::get<PathAccess>(out_.back()).target);
    } else if (option == "--input" && *value != "null")
      out_.emplace_back(PathAccess{resolve_value(*value, state.cwd), Access::read});
    else if (option == "--output" && !effects::in_list("null pipe inherit", *value)) {
      out_.emplace_back(PathAccess{resolve_value(*value, state.cwd), Access::write});
      note_fetched(std::get<PathAccess>(out_.back()).target);
    } else if (option != "--output" && shell && !effects::in_list("none sh bash", *value))
      opaque("hyperfine runs the lines with another shell (not analyzed)", join_words(args));
  }
  for (const auto& line : lines) analyze_nested_text(line, state, depth);
  return true;
}

}  // namespace vantro::policy_core
