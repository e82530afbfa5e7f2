#pragma once
// The readers' limits in one place. Each keeps a small hostile text from exhausting the stack or memory;
// past one the read fails with its message ("recursion limit exceeded", "repetition limit exceeded").

#include <cstddef>

namespace vantro::codec {

// JSON nesting: 127 open levels are read, the 128th fails (the readers recurse once per level).
inline constexpr int kMaxJsonDepth = 128;
// Text the program wrote itself is read back with this budget: a value read under kMaxJsonDepth and then
// wrapped in records still fits; only a tree built in code can be deeper.
inline constexpr int kMaxOwnJsonDepth = 1024;
// YAML nesting, as JSON's.
inline constexpr std::size_t kMaxYamlDepth = 128;
// Nodes that YAML aliases may repeat in all, so that a small text cannot expand into an enormous value.
inline constexpr std::size_t kMaxYamlAliasNodes = 1u << 20;
// Scalar text that YAML aliases may repeat in all: a few aliases of one long scalar would otherwise do the same.
inline constexpr std::size_t kMaxYamlAliasBytes = std::size_t{64} << 20;
// std::regex (which valijson uses for `pattern`, `patternProperties` and the date and time formats)
// recurses once per matched character and overflows the stack on long subjects; longer strings are
// refused instead of matched.
inline constexpr std::size_t kMaxRegexSubjectBytes = 4096;
// Subschemas one check may apply to a value, every local `$ref` followed: branches that point at one
// definition twice per level double the work each level, so a short schema could take forever.
inline constexpr std::size_t kMaxSchemaExpansion = std::size_t{1} << 16;

}  // namespace vantro::codec
