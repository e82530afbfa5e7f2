#pragma once
// Windows' own tar, listing or extracting one archive.
#include <optional>
#include <span>
#include <string>

#include "vantro/policy_core/windows/analysis.hpp"

namespace vantro::policy_core::windows {

// `args` are tar's words after its name. For a form of a few plain options (x or t, f, v, the compressions, -C DIR,
// --strip-components=N, and member names), adds the archive's read and, for an extraction, the write of every
// member where it lands, its members read from the archive beforehand; an archive that cannot be read then, or
// that holds a link or a name that climbs, asks. False, adding nothing, for any other form.
bool record_windows_tar(const PathRoots& roots, const AnalysisContext& ctx,
                        std::span<const std::optional<std::string>> args, Operations& out);

}  // namespace vantro::policy_core::windows
