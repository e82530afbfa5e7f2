#pragma once
// JavaScript given inline (node -e, -p, a quoted here-document) read as code: its tokens, the names it binds, and
// each name, member and call checked against the globals and modules known to only compute, print or read files
// by literal paths. What it reads is returned for the analysis to judge; code beyond that kind gives nothing and
// stays unanalysed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core {

struct JavaScriptReads {
  std::vector<std::string> files;      // read by paths whose every piece is a literal, or a listed folder's
  std::vector<std::string> required;   // of those, the JSON files required by path
  std::vector<std::string> variables;  // environment variables read by name
};

std::optional<JavaScriptReads> read_javascript_code(std::string_view code);

}  // namespace vantro::policy_core
