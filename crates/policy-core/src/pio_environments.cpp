#include "pio_environments.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

std::string_view pio_trimmed(std::string_view s) {
  return common::trim_end_chars(common::trim_start_chars(s, " \t"), " \t\r");
}

// Each section's keys; false when the text holds what this reading does not follow.
bool read_pio_sections(std::string_view text, std::map<std::string, std::map<std::string, std::string>>& out) {
  std::string section;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view raw = text.substr(at, end - at);
    at = end + 1;
    const std::string_view line = pio_trimmed(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return false;
      section = std::string(pio_trimmed(line.substr(1, line.size() - 2)));
      out[section];
      continue;
    }
    if (raw.front() == ' ' || raw.front() == '\t') continue;  // a value continued: its key was read
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string key = common::ascii_lower(pio_trimmed(line.substr(0, eq)));
    const std::string_view value = pio_trimmed(line.substr(eq + 1));
    if (key == "extends" || key == "extra_configs" || value.find("${") != std::string_view::npos) return false;
    out[section][key] = std::string(value);
  }
  return true;
}

bool pio_environment_native(const std::map<std::string, std::map<std::string, std::string>>& ini,
                            const std::string& name) {
  const auto own = ini.find("env:" + name);
  if (own == ini.end()) return false;
  const auto common = ini.find("env");
  std::string platform;
  for (const auto* keys : {common == ini.end() ? nullptr : &common->second, &own->second}) {
    if (!keys) continue;
    for (const auto& [key, value] : *keys) {
      if (key.starts_with("upload_") || key == "test_port" || key == "test_testing_command") return false;
      if (key == "platform") platform = value;
    }
  }
  return platform == "native";
}

// The ini `pio ARGS` reads from `folder`, as the project's folder and configuration options name it.
std::string pio_project_ini(std::span<const std::string> args, const std::string& folder, char sep) {
  std::string project = folder, conf;
  const auto joined = [&](const std::string& base, const std::string& name) {
    const bool absolute = name.starts_with('/') || name.starts_with('\\') || (name.size() > 1 && name[1] == ':');
    return absolute ? name : base + (base.ends_with(sep) ? "" : std::string(1, sep)) + name;
  };
  for (std::size_t k = 1; k + 1 < args.size(); ++k) {
    if (args[k] == "-d" || args[k] == "--project-dir") project = joined(folder, args[++k]);
    else if (args[k] == "-c" || args[k] == "--project-conf") conf = args[++k];
  }
  return conf.empty() ? joined(project, "platformio.ini") : joined(folder, conf);
}

// Whether `pio ARGS` (the words after pio) run from `folder` (`sep` its separator) keeps every environment it
// tests on this machine: each one named is in the project's ini with `platform = native` and no upload or test
// port. An ini that is not there or cannot be read, and one that extends or includes what is not followed, do not.
// A subcommand other than test, or upload turned off, is left to the words.

bool pio_tested_environments_native(std::span<const std::string> args, const std::string& folder, char sep) {
  if (args.empty() || args[0] != "test") return true;
  std::vector<std::string> names;
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& w = args[k];
    if (w == "--without-uploading") return true;
    if ((w == "-e" || w == "--environment") && k + 1 < args.size()) names.push_back(args[++k]);
    else if (w.starts_with("--environment=")) names.push_back(w.substr(14));
    else if (w.size() > 2 && w.starts_with("-e")) names.push_back(w.substr(2));
  }
  if (names.empty()) return false;
  const auto text = read_text_up_to(pio_project_ini(args, folder, sep), 1 << 20);
  std::map<std::string, std::map<std::string, std::string>> ini;
  if (!text || !read_pio_sections(*text, ini)) return false;
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return pio_environment_native(ini, n); });
}

}  // namespace

bool pio_exec_stays_here(const Exec& e, const std::optional<std::string>& folder, char sep, const Operations& done) {
  if (e.head != "pio" && e.head != "platformio") return true;
  const std::span<const std::string> words(e.args.begin() + 1, e.args.end());
  if (words.empty() || words[0] != "test") return true;
  if (!folder) return false;
  for (const auto& op : done)
    if (const auto* p = std::get_if<PathAccess>(&op);
        p && p->access == Access::write && (!p->target.resolved || p->target.resolved->ends_with(".ini")))
      return false;
  return pio_tested_environments_native(words, *folder, sep);
}

}  // namespace vantro::policy_core
