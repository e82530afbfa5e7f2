#pragma once
// What a sed script does beyond editing its input: commands it runs (the e command, the e flag of s),
// files it writes (w, W, the w flag of s) and files it reads (r, R). GNU syntax.
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core {

struct SedEffects {
  bool runs_commands = false;
  bool not_understood = false;  // a construct the scanner does not know: treat the script as unknown
  std::vector<std::string> writes;
  std::vector<std::string> reads;
};

// Appends the effects of one script text to `effects`.
void scan_sed_script(std::string_view script, SedEffects& effects);

}  // namespace vantro::policy_core
