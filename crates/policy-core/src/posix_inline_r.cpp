// Rscript -e code read against an allow-list: the files it reads are judged as reads.
#include "r_reader.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {

bool PosixAnalyzer::record_r_reads(std::span<const Word> args, const AnalysisState& state) {
  if (args.empty() || args.size() % 2 != 0) return false;
  std::vector<std::string> files;
  for (std::size_t k = 0; k < args.size(); k += 2) {
    const auto code = args[k + 1].literal_text();
    if (args[k].literal_text() != "-e" || !code) return false;
    auto reads = read_r_code(*code);
    if (!reads) return false;
    files.insert(files.end(), reads->files.begin(), reads->files.end());
  }
  // R runs the working folder's .Rprofile before the code, and .Renviron says where it looks for it and for
  // packages: one the line wrote is code of the line's own.
  for (const char* startup : {".Rprofile", ".Renviron"})
    if (is_fetched(resolve_value(startup, state.cwd).resolved)) return false;
  for (const auto& f : files) out_.emplace_back(PathAccess{resolve_value(f, state.cwd), Access::read});
  return true;
}

}  // namespace vantro::policy_core
