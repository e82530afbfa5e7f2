// pip-compile, papermill, pytest, python and uv lock: the checks beyond their forms' option lists.
#include "python_tool_words.hpp"

#include <algorithm>
#include <iterator>

namespace vantro::policy_core {
namespace {

// pytest's -p no:NAME keeps a plugin from loading; -p NAME imports a module the project's settings never chose.
bool pytest_plugins_only_disabled(std::span<const std::string> words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    if (w == "--") break;
    if (!w.starts_with("-p")) continue;
    const std::string_view value = w == "-p" ? (k + 1 < words.size() ? std::string_view(words[++k]) : "") : w.substr(2);
    if (!value.starts_with("no:")) return false;
  }
  return true;
}

// python's -X settings that only measure or report; pycache_prefix= and perf write elsewhere, presite= imports a
// module first.
bool python_settings_only_report(std::span<const std::string> words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    if (w == "-c" || w == "-m" || !w.starts_with('-')) break;
    if (!w.starts_with("-X")) continue;
    std::string_view x = w == "-X" ? (k + 1 < words.size() ? std::string_view(words[++k]) : "") : w.substr(2);
    static constexpr std::string_view kReporting[] = {"importtime",
                                                      "dev",
                                                      "utf8",
                                                      "tracemalloc",
                                                      "faulthandler",
                                                      "warn_default_encoding",
                                                      "no_debug_ranges",
                                                      "frozen_modules",
                                                      "int_max_str_digits",
                                                      "showrefcount"};
    if (std::find(std::begin(kReporting), std::end(kReporting), x.substr(0, x.find('='))) == std::end(kReporting))
      return false;
  }
  return true;
}

// A package a lock refresh is told to upgrade, by name and version only: "name @ URL" or a path would make the
// lock point at a source the project never named.
bool lock_upgrades_by_name(std::span<const std::string> words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    std::string_view spec;
    if ((w == "-P" || w == "--upgrade-package") && k + 1 < words.size()) spec = words[++k];
    else if (w.starts_with("--upgrade-package=")) spec = w.substr(18);
    else if (w.starts_with("-P") && !w.starts_with("-P-")) spec = w.substr(w.size() > 2 && w[2] == '=' ? 3 : 2);
    else continue;
    const auto name_end = spec.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-");
    if (name_end == 0 || spec.empty()) return false;
    if (name_end != std::string_view::npos &&
        spec.substr(name_end).find_first_not_of("<>=!~,.*0123456789abcdefghijklmnopqrstuvwxyz+") !=
            std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

bool python_tool_words(std::string_view head, std::span<const std::string> words) {
  // "-" takes the requirements or the notebook from the pipe: text no file of the project holds.
  if (head == "pip-compile" || head == "papermill")
    return std::none_of(words.begin(), words.end(), [](const std::string& w) { return w == "-"; }) &&
           lock_upgrades_by_name(words);
  if (head == "pytest") return pytest_plugins_only_disabled(words);
  if (head == "python3" || head == "python") return python_settings_only_report(words);
  if (head == "uv" && !words.empty() && words[0] == "lock") return lock_upgrades_by_name(words.subspan(1));
  return true;
}

}  // namespace vantro::policy_core
