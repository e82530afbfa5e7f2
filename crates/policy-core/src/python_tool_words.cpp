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
    if (w.size() < 2 || w[0] != '-' || w[1] == '-') continue;
    // In a cluster (-qp NAME) the first letter that takes a value takes the rest, or the next word.
    const std::size_t at = w.find_first_of("ckmprWon", 1);
    if (at == std::string_view::npos || w[at] != 'p') continue;
    const std::string_view value =
        at + 1 == w.size() ? (k + 1 < words.size() ? std::string_view(words[++k]) : "") : w.substr(at + 1);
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
    if (w.starts_with("--")) continue;
    // -IX NAME: the first letter that takes a value takes the rest, or the next word.
    const std::size_t at = w.find_first_of("cmWX", 1);
    if (at == std::string_view::npos) continue;
    if (w[at] != 'X') {
      if (w[at] != 'W') break;
      if (at + 1 == w.size()) ++k;
      continue;
    }
    std::string_view x =
        at + 1 == w.size() ? (k + 1 < words.size() ? std::string_view(words[++k]) : "") : w.substr(at + 1);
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

// papermill writes each parameter as "NAME = VALUE" into the notebook's code: only the value is made a literal,
// so a name must be one identifier.
bool parameters_named_plainly(std::span<const std::string> words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    if (w.starts_with("--parameters") && w.find('=') != std::string_view::npos) return false;
    if (w != "-p" && w != "-r" && w != "--parameters" && w != "--parameters_raw") continue;
    const std::string_view name = k + 1 < words.size() ? std::string_view(words[k + 1]) : "";
    if (name.empty() || (name[0] >= '0' && name[0] <= '9') ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
            std::string_view::npos)
      return false;
    k += 2;
  }
  return true;
}

}  // namespace

bool python_tool_words(std::string_view head, std::span<const std::string> words) {
  // "-" takes the requirements or the notebook from the pipe: text no file of the project holds.
  if (head == "pip-compile" || head == "papermill")
    return std::none_of(words.begin(), words.end(), [](const std::string& w) { return w == "-"; }) &&
           lock_upgrades_by_name(words) && (head != "papermill" || parameters_named_plainly(words));
  if (head == "pytest") return pytest_plugins_only_disabled(words);
  if (head == "python3" || head == "python") return python_settings_only_report(words);
  if (head == "uv" && !words.empty() && words[0] == "lock") return lock_upgrades_by_name(words.subspan(1));
  return true;
}

}  // namespace vantro::policy_core
