// python -m NAME looks in the folder it runs in first. Run by uv run or poetry run, the project's environment
// holds the project itself, installed from its src/ folder beside the pyproject.toml; that folder comes after the
// standard library and the environment's installers, so a name of theirs is never the project's.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "python_standard_modules.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {

std::vector<std::string> PosixAnalyzer::project_module_files(const std::string& file,
                                                             const std::optional<std::string>& cwd) const {
  std::vector<std::string> files{file + ".py", file + "/__main__.py"};
  if (!project_environment_ || !cwd || python_standard_module(file.substr(0, file.find('/')))) return files;
  struct stat st;
  if (::stat((*cwd + "/pyproject.toml").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return files;
  files.push_back("src/" + file + ".py");
  files.push_back("src/" + file + "/__main__.py");
  return files;
}

}  // namespace vantro::policy_core
