// What a child inherits from this program, and where its program is found.
#include "vantro/common/child_env.hpp"
#include "vantro/common/own_env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "vantro/common/ascii.hpp"

extern char** environ;

namespace vantro::common {
namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> split_colon(std::string_view text) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) colon = text.size();
    parts.emplace_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  return parts;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct Registered {
  std::mutex mutex;
  std::set<std::string, std::less<>> names;
};

Registered& registered() {
  static Registered r;
  return r;
}

Registered& own_names() {
  static Registered r;
  return r;
}

bool is_in(Registered& r, std::string_view name) {
  std::lock_guard lock(r.mutex);
  return r.names.contains(name);
}

bool is_registered(std::string_view name) { return is_in(registered(), name); }

bool ends_with_upper(std::string_view text, std::string_view upper_suffix) {
  return text.size() >= upper_suffix.size() &&
         ascii_iequals(text.substr(text.size() - upper_suffix.size()), upper_suffix);
}

// The name's own shape: the registered names are looked up by the caller.
bool looks_secret(std::string_view name) {
  constexpr std::array<std::string_view, 5> kWhole{"TOKEN", "SECRET", "PASSWORD", "API_KEY", "KEY"};
  constexpr std::array<std::string_view, 6> kSuffix{"_TOKEN", "_SECRET", "_PASSWORD", "_PASSWD", "_API_KEY", "_KEY"};
  for (std::string_view whole : kWhole) {
    if (ascii_iequals(name, whole)) return true;
  }
  for (std::string_view suffix : kSuffix) {
    if (ends_with_upper(name, suffix)) return true;
  }
  return false;
}

// The entries a child gets of `parent`, both name lists held for the whole walk rather than locked per entry.
std::vector<std::string> inherited(std::span<const std::string_view> parent, const ChildEnvOptions& options) {
  std::vector<std::string> out;
  out.reserve(parent.size() + options.set.size() + 1);
  std::optional<std::string_view> path;
  {
    Registered& secret = registered();
    Registered& own = own_names();
    const std::scoped_lock lock(secret.mutex, own.mutex);
    for (const std::string_view entry : parent) {
      if (entry.find('=') == std::string_view::npos) continue;
      const std::string_view name = name_of(entry);
      if (std::ranges::find(options.secret_names, name) != options.secret_names.end() || secret.names.contains(name) ||
          looks_secret(name) || own.names.contains(name))
        continue;
      const bool replaced =
          std::any_of(options.set.begin(), options.set.end(), [&](const auto& kv) { return kv.first == name; });
      if (replaced) continue;
      if (name == "PATH" && !options.path_additions.empty()) {
        path = entry.substr(5);
        continue;
      }
      out.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : options.set) {
    // A PATH set on purpose is still extended by the additions.
    if (name == "PATH" && !options.path_additions.empty()) {
      path = value;
      continue;
    }
    out.push_back(name + "=" + value);
  }
  if (!options.path_additions.empty())
    out.push_back("PATH=" + append_search_path(path.value_or(""), options.path_additions));
  return out;
}

void add_to(Registered& r, std::span<const std::string> names) {
  std::lock_guard lock(r.mutex);
  r.names.insert(names.begin(), names.end());
}

}  // namespace

void add_secret_env_names(std::span<const std::string> names) { add_to(registered(), names); }

void add_own_env_names(std::span<const std::string> names) { add_to(own_names(), names); }

bool is_secret_env_name(std::string_view name, std::span<const std::string> extra) {
  return std::find(extra.begin(), extra.end(), name) != extra.end() || is_registered(name) || looks_secret(name);
}

std::vector<std::string> child_environment(std::span<const std::string> parent, const ChildEnvOptions& options) {
  const std::vector<std::string_view> entries(parent.begin(), parent.end());
  return inherited(entries, options);
}

std::vector<std::string> child_environment(const ChildEnvOptions& options) {
  std::vector<std::string_view> parent;
  if (options.inherit)
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) parent.emplace_back(*e);
  return inherited(parent, options);
}

std::string append_search_path(std::string_view path_env, std::span<const std::filesystem::path> dirs) {
  std::vector<std::string> listed = split_colon(path_env);
  std::string out(path_env);
  for (const auto& dir : dirs) {
    const std::string& text = dir.native();
    if (text.empty() || std::find(listed.begin(), listed.end(), text) != listed.end()) continue;
    if (!out.empty()) out.push_back(':');
    out += text;
    listed.push_back(text);
  }
  return out;
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_env) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  for (const std::string& entry : split_colon(path_env)) {
    std::filesystem::path candidate =
        (entry.empty() ? std::filesystem::path(".") : std::filesystem::path(entry)) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string_view> env_value(std::span<const std::string> env, std::string_view name) {
  std::optional<std::string_view> found;
  for (const std::string& entry : env) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && std::string_view(entry).starts_with(name)) {
      found = std::string_view(entry).substr(name.size() + 1);
    }
  }
  return found;
}

}  // namespace vantro::common
