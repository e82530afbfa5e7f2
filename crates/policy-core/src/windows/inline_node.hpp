#pragma once
// node -e in the Windows shells, judged by the reader the POSIX side uses (inline_code.hpp).
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantro/policy_core/windows/analysis.hpp"

namespace vantro::policy_core::windows {

// `node -e CODE` (-p, --eval, --print) whose code only reads files named by literal paths and prints: each read
// is added to `out` as the folder `ctx` resolves it, and true returned. A required JSON file the line wrote, or wrote
// beside (x.json.js loads instead), asks. False, adding nothing, for other words, and for code the shell may hand
// node otherwise than the analysis reads it: a quote or backslash inside (the shells and node's own parser split
// those differently), and in cmd a "%" (expanded or left as written depending on how the line runs).
bool record_node_eval(const PathRoots& roots, const AnalysisContext& ctx, std::string_view head,
                      std::span<const std::optional<std::string>> args, bool cmd, Operations& out);

}  // namespace vantro::policy_core::windows
