#pragma once
// python -c in the Windows shells, judged by the reader the POSIX side uses (python_reader.hpp).
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantro/policy_core/windows/analysis.hpp"

namespace vantro::policy_core::windows {

// `python -c CODE` (python3, py) whose code only reads files named by literal paths, lists folders and prints:
// each read is added to `out` as the folder `ctx` resolves it, and true returned. False, adding nothing, for other
// words; for code that imports the project's modules, writes, reads what a folder holds or a secret's variable;
// and for code the shell may hand python otherwise than the analysis reads it: a quote or backslash inside, and
// in cmd a "%".
bool record_python_eval(const PathRoots& roots, const AnalysisContext& ctx, std::string_view head,
                        std::span<const std::optional<std::string>> args, bool cmd, Operations& out);

}  // namespace vantro::policy_core::windows
