#pragma once
// R given inline (Rscript -e) read against an allow-list: assignments, the readers of a data file by a literal
// path, and functions that only compute or print. What it reads is returned for the analysis to judge; code
// beyond that gives nothing and stays unanalysed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core {

struct RReads {
  std::vector<std::string> files;  // read by literal paths
};

std::optional<RReads> read_r_code(std::string_view code);

}  // namespace vantro::policy_core
