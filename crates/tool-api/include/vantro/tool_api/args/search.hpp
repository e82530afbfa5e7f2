#pragma once
// Argument records of the search tools and their shared case rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/codec/describe.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::search {

// smart: case-sensitive exactly when the pattern holds an upper-case letter.
enum class CaseMode { smart, sensitive, insensitive };
constexpr auto describe(codec::tag_t<CaseMode>) {
  return codec::unit_enum<CaseMode>("CaseMode", "smart", "sensitive", "insensitive");
}

namespace glob {
struct Args {
  std::string pattern;
  std::optional<std::string> path;
  CaseMode case_mode = CaseMode::smart;
  bool include_ignored = false;
  std::optional<uint64_t> max_results;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("pattern", &Args::pattern), nullable("path", &Args::path),
                      defaulted("case_mode", &Args::case_mode), defaulted("include_ignored", &Args::include_ignored),
                      nullable("max_results", &Args::max_results).width_name(kWordSize));
}
}  // namespace glob

namespace list_dir {
struct Args {
  std::optional<std::string> path;
  bool recursive = false;
  std::optional<uint64_t> max_depth;
  std::optional<uint64_t> max_entries;
  bool include_ignored = false;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", nullable("path", &Args::path), defaulted("recursive", &Args::recursive),
                      nullable("max_depth", &Args::max_depth).width_name(kWordSize),
                      nullable("max_entries", &Args::max_entries).width_name(kWordSize),
                      defaulted("include_ignored", &Args::include_ignored));
}
}  // namespace list_dir

namespace grep {
struct Args {
  std::string pattern;
  std::optional<std::string> path;
  std::optional<std::string> include;
  CaseMode case_mode = CaseMode::smart;
  uint64_t context_lines = 0;
  bool files_only = false;
  bool include_ignored = false;
  std::optional<uint64_t> max_matches;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("pattern", &Args::pattern), nullable("path", &Args::path),
                      nullable("include", &Args::include), defaulted("case_mode", &Args::case_mode),
                      defaulted("context_lines", &Args::context_lines).width_name(kWordSize),
                      defaulted("files_only", &Args::files_only), defaulted("include_ignored", &Args::include_ignored),
                      nullable("max_matches", &Args::max_matches).width_name(kWordSize));
}
}  // namespace grep

}  // namespace vantro::tool_api::search
