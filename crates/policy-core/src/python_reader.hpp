#pragma once
// Python given inline (-c, a quoted here-document) read as code: its tokens, the names it binds, and each name,
// call and attribute checked against what the builtins and a few modules that only parse or compute may do. What
// it reads is returned for the analysis to judge; code beyond that kind gives nothing and stays unanalysed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core {

struct PythonReads {
  std::vector<std::string> files;      // opened or parsed, by paths whose every piece is a literal
  std::vector<std::string> folders;    // what is read below them, by the names a loop over their listing finds
  std::vector<std::string> listed;     // folders whose names are only listed
  std::vector<std::string> project;    // any other module imported, the project's own, as a path ("app/cli")
  std::vector<std::string> variables;  // environment variables read by name
  std::vector<std::string> writes;     // files a data frame is written to, by literal paths
};

// `argv`: sys.argv as the run passes it, when every word is known.
std::optional<PythonReads> read_python_code(std::string_view code, const std::vector<std::string>* argv = nullptr);

}  // namespace vantro::policy_core
