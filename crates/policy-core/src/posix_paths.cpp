#include "vantro/policy_core/posix_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "vantro/common/ascii.hpp"
#include "vantro/common/atomic_file.hpp"
#include "effect_words.hpp"

namespace vantro::policy_core {
namespace {

// Then: private keys by their usual suffix, the secret vault and its master key, git's stored passwords, and
// the login files that hold passwords wherever they lie; password vaults, PuTTY's keys and terraform's state,
// which keeps every resource's passwords in clear.
constexpr std::array<std::string_view, 21> kSensitiveNames{
    "id_rsa*", "id_ed25519*", "id_ecdsa*",   "id_dsa*", "*.pem",    "*.p12",     "*.pfx",
    ".env",    ".env.*",      "credentials", "*.key",   ".key.enc", ".master",   ".git-credentials",
    ".netrc",  "_netrc",      ".pypirc",     "*.kdbx",  "*.ppk",    "*.tfstate", "*.tfstate.backup"};
constexpr std::array<std::string_view, 10> kSensitiveHome{
    ".ssh",       ".aws",          ".gnupg", ".kube", ".netrc", ".npmrc", ".pypirc", ".docker/config.json",
    ".config/gh", ".config/gcloud"};
constexpr std::array<std::string_view, 9> kSensitiveSegments{".ssh",   ".aws",    ".gnupg",  ".kube",  ".netrc",
                                                             ".npmrc", ".pypirc", ".docker", ".config"};
constexpr std::array<std::string_view, 4> kSensitiveSystemFiles{"/etc/shadow", "/etc/sudoers", "/private/etc/shadow",
                                                                "/private/etc/sudoers"};
constexpr std::array<std::string_view, 9> kSystemRoots{"/etc",  "/private/etc", "/usr",     "/bin", "/sbin",
                                                       "/boot", "/System",      "/Library", "/opt"};

std::string current_directory() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec || !p.is_absolute()) return "/";
  return p.string();
}

// path_starts_with with ASCII case folded, for the sensitive folders.
bool path_starts_with_folded(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size() || !common::ascii_iequals(path.substr(0, prefix.size()), prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/' || prefix == "/";
}

// /proc/<pid>/environ (and a thread's under task/) holds a process's environment, secrets included.
bool is_process_environment(std::string_view path) { return path.starts_with("/proc/") && path.ends_with("/environ"); }

// The kernel's reports on the machine (/proc/cpuinfo, /sys/devices/...), not those of a process, whose
// command lines and maps may hold what a program was given.
bool is_machine_report(std::string_view path) {
  if (path_starts_with(path, "/sys")) return true;
  if (!path.starts_with("/proc/")) return false;
  const std::string_view entry = path.substr(6, path.find('/', 6) - 6);
  return !entry.empty() && entry != "self" && entry != "thread-self" &&
         entry.find_first_not_of("0123456789") != std::string_view::npos;
}

// A system file only some accounts may read holds what the others must not (keys, hashes, a sudo policy).
bool readable_by_all(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;
  return (st.st_mode & S_IROTH) != 0 && (!S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) != 0);
}

// Whether any line of the file at `path` splits at the first of `marks` into a key and a value `holds` takes.
template <typename Holds>
bool any_assignment(std::string_view path, std::string_view marks, Holds holds) {
  const auto text = common::read_file_if_exists(std::string(path));
  if (!text || !*text) return false;
  for (std::string_view rest = **text; !rest.empty();) {
    const auto end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const auto eq = line.find_first_of(marks);
    if (eq != std::string_view::npos && holds(line.substr(0, eq), line.substr(eq + 1))) return true;
  }
  return false;
}

// A project's .npmrc mostly names registries and settings; one that writes a token, a password or a login in
// itself, rather than `${NPM_TOKEN}` from the environment, holds the secret.
bool holds_registry_token(std::string_view path) {
  return any_assignment(path, "=", [](std::string_view key, std::string_view value) {
    key = common::trim_end_chars(key, " \t");
    value = common::trim_start_chars(value, " \t\"'");
    return (key.ends_with("_authToken") || key.ends_with("_auth") || key.ends_with("_password")) && !value.empty() &&
           !value.starts_with("${");
  });
}

// terraform's variable files hold what the configuration is given, a database's password or a provider's key
// among them, written as `name = "value"` (or "name": "value" in JSON).
bool holds_assigned_secret(std::string_view path) {
  return any_assignment(path, "=:", [](std::string_view key, std::string_view value) {
    key = common::trim_end_chars(common::trim_start_chars(key, " \t\"{,"), " \t\"");
    value = common::trim_start_chars(value, " \t");
    return value.size() > 2 && value[0] == '"' && value[1] != '"' && effects::secret_name(key);
  });
}

std::string join_path(std::string_view base, std::string_view rel) {
  std::string out(base);
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

}  // namespace

bool matches_name_pattern(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear enough for short names.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Case is folded: on a case-insensitive file system ".ENV" is the file ".env". Each pattern has at most one '*',
// first or last: compared as a prefix, a suffix or the whole name, without a lowered copy (every path's last name
// comes here).
bool is_sensitive_file_name(std::string_view name) {
  // `lower` is a pattern's text, already in lower case.
  auto folded = [](std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char c = text[k] >= 'A' && text[k] <= 'Z' ? static_cast<char>(text[k] + ('a' - 'A')) : text[k];
      if (c != lower[k]) return false;
    }
    return true;
  };
  bool hit = false;
  for (const std::string_view p : kSensitiveNames) {
    const bool prefix = p.back() == '*', suffix = p.front() == '*';
    const std::size_t fixed = p.size() - (prefix || suffix ? 1 : 0);
    if (fixed > name.size()) continue;
    if (prefix) hit = folded(name.substr(0, fixed), p.substr(0, fixed));
    else if (suffix) hit = folded(name.substr(name.size() - fixed), p.substr(1));
    else hit = folded(name, p);
    if (hit) break;
  }
  // terraform keeps the state a state command replaced as NAME.tfstate.TIME.backup.
  if (!hit && name.size() > 16 && folded(name.substr(name.size() - 7), ".backup")) {
    const std::string lower = common::ascii_lower(name);
    hit = lower.find(".tfstate.") != std::string::npos;
  }
  // The committed templates of .env list its names with placeholders.
  if (hit && name.size() > 5 && folded(name.substr(0, 5), ".env.")) {
    const std::string_view kind = name.substr(5);
    return !(folded(kind, "example") || folded(kind, "sample") || folded(kind, "template") || folded(kind, "dist"));
  }
  return hit;
}

namespace {

// Whether some name matches both patterns ('*' any run, '?' one character; ASCII case folded): a walk
// over pairs of positions, each visited once.
bool patterns_meet(std::string_view a, std::string_view b) {
  std::vector<char> seen((a.size() + 1) * (b.size() + 1), 0);
  std::vector<std::pair<std::size_t, std::size_t>> todo{{0, 0}};
  while (!todo.empty()) {
    auto [i, j] = todo.back();
    todo.pop_back();
    char& mark = seen[i * (b.size() + 1) + j];
    if (mark) continue;
    mark = 1;
    if (i == a.size() && j == b.size()) return true;
    const bool star_a = i < a.size() && a[i] == '*', star_b = j < b.size() && b[j] == '*';
    if (star_a) todo.emplace_back(i + 1, j);
    if (star_b) todo.emplace_back(i, j + 1);
    if (star_a && j < b.size() && !star_b) todo.emplace_back(i, j + 1);
    if (star_b && i < a.size() && !star_a) todo.emplace_back(i + 1, j);
    if (!star_a && !star_b && i < a.size() && j < b.size() &&
        (a[i] == '?' || b[j] == '?' || common::ascii_lower(a[i]) == common::ascii_lower(b[j])))
      todo.emplace_back(i + 1, j + 1);
  }
  return false;
}

}  // namespace

// A secret's pattern ending in '*' ("id_rsa*") stands for its name and a few endings: a pattern meets it
// when it can name the bare name, or when it starts with fixed text that can begin it. Otherwise "*.cpp"
// would count for the name "id_rsa.cpp".
bool may_name_secret(std::string_view pattern) {
  const std::string_view fixed = pattern.substr(0, std::min(pattern.find_first_of("*?"), pattern.size()));
  for (auto p : kSensitiveNames) {
    if (!p.ends_with('*') && patterns_meet(pattern, p)) return true;
    if (p.ends_with('*') &&
        (patterns_meet(pattern, p.substr(0, p.size() - 1)) || (!fixed.empty() && patterns_meet(pattern, p))))
      return true;
  }
  for (auto p : kSensitiveSegments)
    if (patterns_meet(pattern, p)) return true;
  return false;
}

bool patterns_overlap(std::string_view a, std::string_view b) { return patterns_meet(a, b); }

std::string normalize_path_lexically(std::string_view absolute) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= absolute.size()) {
    std::size_t j = absolute.find('/', i);
    if (j == std::string_view::npos) j = absolute.size();
    std::string_view piece = absolute.substr(i, j - i);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

PathResolver::Entry PathResolver::walk(std::string_view absolute, int links) {
  std::string cur;  // canonical so far; "" is the root. Grown in place: one pass over the text.
  bool exists = true;
  std::size_t i = 0;
  while (i <= absolute.size()) {
    std::size_t j = absolute.find('/', i);
    if (j == std::string_view::npos) j = absolute.size();
    std::string_view c = absolute.substr(i, j - i);
    i = j + 1;
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      auto slash = cur.rfind('/');
      cur.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    const std::size_t parent = cur.size();
    cur += '/';
    cur += c;
    if (auto made = made_links_.empty() ? made_links_.end() : made_links_.find(cur); made != made_links_.end()) {
      // Taken before the cache and before the existence test: the link is made after the files were looked up.
      Entry e = links >= 40 ? Entry{cur, false} : walk(made->second, links + 1);
      cur = e.path == "/" ? "" : e.path;
      exists = e.exists;
      continue;
    }
    if (!exists) continue;
    if (auto it = cache_.find(cur); it != cache_.end()) {
      exists = it->second.exists;
      cur = it->second.path == "/" ? "" : it->second.path;
      continue;
    }
    Entry e{cur, true};
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0) {
      e.exists = false;
    } else if (S_ISLNK(st.st_mode)) {
      if (links >= 40) {
        e.exists = false;  // a loop: the kernel would refuse it, keep the text
      } else {
        char buf[4096];
        ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf);
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) {
          e.exists = false;
        } else {
          std::string target(buf, static_cast<std::size_t>(n));
          e = walk(target[0] == '/' ? target : cur.substr(0, parent) + "/" + target, links + 1);
        }
      }
    }
    cache_.emplace(cur, e);
    cur = e.path == "/" ? "" : e.path;  // the root is held as ""
    exists = e.exists;
  }
  return Entry{cur.empty() ? "/" : cur, exists};
}

void PathResolver::add_link(std::string link, std::string target) {
  made_links_.insert_or_assign(std::move(link), std::move(target));
  cache_.clear();  // paths looked up before may pass through the link
}

void PathResolver::forget_links() {
  if (made_links_.empty()) return;
  made_links_.clear();
  cache_.clear();
}

std::string PathResolver::resolve(std::string_view absolute) {
  std::string out = walk(absolute, 0).path;
  return out.empty() ? "/" : out;
}

std::string normalize_path(std::string_view absolute) {
  PathResolver r;
  return r.resolve(absolute);
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
  if (prefix == "/") return !path.empty() && path[0] == '/';
  if (path.size() < prefix.size() || path.substr(0, prefix.size()) != prefix) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

PosixRoots PosixRoots::make(std::string_view workspace, std::string_view home) {
  PosixRoots r;
  std::string cwd;
  auto absolute = [&](std::string_view text) {
    if (!text.empty() && text[0] == '/') return r.resolver.resolve(text);
    if (cwd.empty()) cwd = current_directory();
    return r.resolver.resolve(join_path(cwd, text));
  };
  r.workspace = absolute(workspace);
  r.home = absolute(home);
  for (auto entry : kSensitiveHome) r.sensitive_home.push_back(join_path(r.home, entry));
  return r;
}

Zone PosixRoots::zone_of(std::string_view path) const {
  for (const auto& s : sensitive_home)
    if (path_starts_with_folded(path, s)) return Zone::sensitive;
  for (auto s : kSensitiveSystemFiles)
    if (path_starts_with_folded(path, s)) return Zone::sensitive;
  if (is_process_environment(path)) return Zone::sensitive;
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!name.empty() && is_sensitive_file_name(name)) return Zone::sensitive;
  if (name == ".npmrc" && holds_registry_token(path)) return Zone::sensitive;
  if ((name.ends_with(".tfvars") || name.ends_with(".tfvars.json")) && holds_assigned_secret(path))
    return Zone::sensitive;
  if (path_starts_with(path, workspace)) return Zone::workspace;
  bool system = is_machine_report(path);
  for (auto s : kSystemRoots) system = system || path_starts_with(path, s);
  if (system) return readable_by_all(std::string(path)) ? Zone::system : Zone::sensitive;
  if (path_starts_with(path, home)) return Zone::home;
  return Zone::other;
}

ResolvedPath classify_unresolved_posix_path(std::string_view raw, std::string_view path) {
  ResolvedPath r{std::string(raw), std::nullopt, Zone::unresolved};
  std::vector<std::string_view> components;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) components.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (!components.empty()) {
    auto last = components.back();
    if (last != "." && last != ".." && is_sensitive_file_name(last)) {
      r.zone = Zone::sensitive;
      return r;
    }
  }
  for (auto c : components)
    for (auto seg : kSensitiveSegments)
      if (common::ascii_iequals(c, seg)) {
        r.zone = Zone::sensitive;
        return r;
      }
  return r;
}

ResolvedPath classify_posix_path(const PosixRoots& roots, std::string_view text, const std::optional<std::string>& cwd,
                                 bool has_pattern) {
  std::string expanded;
  if (text == "~") {
    expanded = roots.home;
  } else if (text.starts_with("~/")) {
    expanded = join_path(roots.home, text.substr(2));
  } else if (text.starts_with("~")) {
    // "~name" is that user's home and "~-" the previous directory, neither known here; "~+" is the cwd.
    const auto slash = text.find('/');
    const std::string_view login = text.substr(1, slash == std::string_view::npos ? text.size() - 1 : slash - 1);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (login != "+" || !cwd) return classify_unresolved_posix_path(text, text);
    expanded = join_path(*cwd, rest);
  } else {
    expanded = std::string(text);
  }
  if (has_pattern) return classify_unresolved_posix_path(text, expanded);
  std::string absolute;
  if (!expanded.empty() && expanded[0] == '/') absolute = std::move(expanded);
  else if (!cwd) return classify_unresolved_posix_path(text, expanded);
  else absolute = expanded.empty() ? *cwd : join_path(*cwd, expanded);
  std::string normalized = roots.resolver.resolve(absolute);
  // No system call takes a longer path; tracking one would make every later record as long.
  if (normalized.size() > kMaxResolvedPathBytes) return classify_unresolved_posix_path(text, expanded);
  for (const auto& folder : roots.unknown_below)
    if (normalized != folder && path_starts_with(normalized, folder))
      return classify_unresolved_posix_path(text, expanded);
  Zone zone = roots.zone_of(normalized);
  return ResolvedPath{std::string(text), std::move(normalized), zone};
}

std::vector<std::string> normalize_protected_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(!p.empty() && p[0] == '/' ? normalize_path(p) : p);
  return out;
}

}  // namespace vantro::policy_core
