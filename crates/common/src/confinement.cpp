// The Landlock rules of a confined command (see confinement.hpp), with the read-all-but-secrets part cached.
#include "vantro/common/confinement.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "vantro/common/paths.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::common {
namespace {

namespace fs = std::filesystem;

constexpr long kLandlockCreateRuleset = 444;
constexpr unsigned kLandlockVersion = 1;
constexpr std::size_t kMostCached = 8;
constexpr std::chrono::seconds kRereadAfter{1};

// Absolute, without "." or "..", links left as they are.
fs::path lexical(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

// Read as the program reads its own folders: any value in UTF-8 counts, a relative one from the working folder.
std::optional<fs::path> folder_variable(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0' || first_invalid_utf8(value)) return std::nullopt;
  return lexical(value);
}

fs::path xdg_dir(const char* variable, const fs::path& home, std::string_view fallback) {
  return folder_variable(variable).value_or(home / fallback);
}

// On the texts of two absolute, lexically normal paths: no path is built, and a command's rules compare each of
// their folders with every secret. A folder's trailing slash changes nothing.
bool is_below_or_at(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder == "/") return path.starts_with('/');
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string without_trailing_slash(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Each secret as written and, where a link leads elsewhere, where it leads; none below another.
std::vector<std::string> denied_set(const std::vector<fs::path>& secrets) {
  std::set<std::string> all;
  for (const fs::path& secret : secrets) {
    if (secret.empty() || !secret.is_absolute()) continue;
    all.insert(without_trailing_slash(lexical(secret)));
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(secret, ec);
    if (!ec) all.insert(without_trailing_slash(real));
  }
  std::vector<std::string> kept;
  for (const std::string& path : all) {
    const bool covered = std::ranges::any_of(kept, [&](const std::string& k) { return is_below_or_at(path, k); });
    if (!covered) kept.push_back(path);
  }
  return kept;
}

struct Watched {
  std::string folder;
  std::int64_t mtime_ns = 0;
};

std::int64_t mtime_of(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The part of the rules that is the same for every command of one confinement's additions: the reads (every
// sibling on the way to a secret), the devices, the caches and the user's writable folders.
struct StaticRules {
  std::vector<std::string> key;
  std::vector<std::string> denied;
  std::shared_ptr<const std::vector<std::string>> rules;
  std::uint32_t number = 0;
  std::vector<Watched> watched;
  std::chrono::steady_clock::time_point built_at = std::chrono::steady_clock::now();

  // A folder on the way that changes all the time (a busy /tmp) is read again at most this often: an entry
  // made there since is readable a moment later.
  bool fresh() const {
    if (std::chrono::steady_clock::now() - built_at < kRereadAfter) return true;
    return std::ranges::all_of(watched, [](const Watched& w) { return mtime_of(w.folder) == w.mtime_ns; });
  }
};

// Each rule once: a command's working folder is often its workspace too, and every rule costs its start.
void push_rule(std::vector<std::string>& rules, std::string rule) {
  if (std::ranges::find(rules, rule) == rules.end()) rules.push_back(std::move(rule));
}

// The supervisor follows no link in a rule's last step; the folder is granted where it really is.
void add_rule(std::vector<std::string>& rules, char letter, const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec);
  push_rule(rules, letter + (ec ? lexical(folder) : real).native());
}

// Writing beneath a folder would read and write every secret below it too (the home as a working folder).
void add_write(std::vector<std::string>& rules, const std::vector<std::string>& denied, const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  const fs::path at = lexical(folder);
  const fs::path real = fs::weakly_canonical(folder, ec);
  const bool holds_secret = std::ranges::any_of(denied, [&](const std::string& d) {
    return is_below_or_at(d, at.native()) || (!ec && is_below_or_at(d, real.native()));
  });
  if (!holds_secret) push_rule(rules, 'w' + (ec ? at : real).native());
}

// Lists each folder on the way to a secret and reads every entry of it that neither is a secret nor leads
// to one. A folder's time is taken before its listing, so a change during it is seen next time.
std::vector<std::string> read_rules_of(StaticRules& built) {
  std::vector<std::string> rules;
  std::set<std::string> on_the_way;
  for (const std::string& secret : built.denied) {
    for (fs::path up = fs::path(secret).parent_path(); !up.empty(); up = up.parent_path()) {
      on_the_way.insert(up.native());
      if (up == up.root_path()) break;
    }
  }
  const std::set<std::string> secret_set(built.denied.begin(), built.denied.end());
  for (const std::string& folder : on_the_way) {
    built.watched.push_back({folder, mtime_of(folder)});
    rules.push_back("l" + folder);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string entry = it->path().native();
      if (secret_set.contains(entry) || on_the_way.contains(entry)) continue;
      // The kind as the listing gave it; a link grants nothing, so it is left out.
      std::error_code kind_ec;
      const fs::file_type type = it->symlink_status(kind_ec).type();
      if (type == fs::file_type::symlink) continue;
      rules.push_back((type == fs::file_type::directory ? "r" : "R") + entry);
    }
  }
  return rules;
}

StaticRules build_static(std::vector<std::string> key, const std::optional<std::string>& home,
                         const ConfinementExtras& extras) {
  static std::atomic<std::uint32_t> numbers{0};
  StaticRules built;
  built.key = std::move(key);
  built.number = ++numbers;
  // A new home beside the others is a new secret.
  built.watched.push_back({"/home", mtime_of("/home")});
  std::vector<fs::path> secrets = home ? default_secret_paths(*home) : std::vector<fs::path>{};
  secrets.insert(secrets.end(), extras.secrets.begin(), extras.secrets.end());
  built.denied = denied_set(secrets);
  std::vector<std::string> rules = read_rules_of(built);
  // The devices every program writes to; not /dev as a whole, whose disks a command run as root could write.
  for (const char* device :
       {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty", "/dev/ptmx"})
    rules.push_back(std::string("D") + device);
  rules.emplace_back("d/dev/pts");
  rules.emplace_back("w/dev/shm");
  for (const fs::path& folder : extras.writable) add_write(rules, built.denied, folder);
  if (home) {
    for (const fs::path& folder : default_cache_paths(*home)) add_write(rules, built.denied, folder);
  }
  built.rules = std::make_shared<const std::vector<std::string>>(std::move(rules));
  return built;
}

struct StaticRulesCache {
  std::mutex mutex;
  std::vector<std::shared_ptr<const StaticRules>> entries;
  std::shared_ptr<const StaticRules> latest;
};

// Never destroyed: the thread that readies spare supervisors reads it until the process is gone.
StaticRulesCache& static_cache() {
  static auto* cache = new StaticRulesCache;
  return *cache;
}

std::shared_ptr<const StaticRules> static_rules(const std::optional<std::string>& home,
                                                const ConfinementExtras& extras) {
  std::vector<std::string> key{home.value_or("")};
  // The variables that place this program's own folders, which are secrets too.
  for (const char* variable : {"VANTRO_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(variable);
    key.push_back(value == nullptr ? std::string() : "=" + std::string(value));
  }
  for (const fs::path& p : extras.secrets) key.push_back("s" + p.native());
  for (const fs::path& p : extras.writable) key.push_back("w" + p.native());
  StaticRulesCache& cache = static_cache();
  {
    const std::lock_guard lock(cache.mutex);
    auto found = std::ranges::find(cache.entries, key, [](const auto& e) -> const auto& { return e->key; });
    if (found != cache.entries.end() && (*found)->fresh()) return cache.latest = *found;
    if (found != cache.entries.end()) cache.entries.erase(found);
  }
  auto built = std::make_shared<const StaticRules>(build_static(std::move(key), home, extras));
  const std::lock_guard lock(cache.mutex);
  if (cache.entries.size() >= kMostCached) cache.entries.erase(cache.entries.begin());
  cache.entries.push_back(built);
  return cache.latest = built;
}

}  // namespace

ConfinementSupport confinement_support() {
  static const ConfinementSupport support = [] {
    const long abi = ::syscall(kLandlockCreateRuleset, nullptr, 0, kLandlockVersion);
    if (abi >= 6) return ConfinementSupport::Full;
    if (abi >= 2) return ConfinementSupport::FilesOnly;
    return ConfinementSupport::None;
  }();
  return support;
}

std::vector<fs::path> default_secret_paths(const fs::path& home) {
  const fs::path h = lexical(home);
  std::vector<fs::path> paths;
  for (const char* name :
       {".ssh", ".gnupg", ".aws", ".azure", ".config/gcloud", ".config/gh", ".kube", ".docker/config.json", ".netrc",
        ".pgpass", ".password-store", ".local/share/keyrings", ".git-credentials", ".config/git/credentials", ".npmrc",
        ".pypirc", ".cargo/credentials", ".cargo/credentials.toml", ".gem/credentials", ".config/hub", ".vault-token",
        ".terraform.d/credentials.tfrc.json",
        // Browser profiles.
        ".mozilla", ".thunderbird", ".config/google-chrome", ".config/chromium", ".config/BraveSoftware",
        ".config/microsoft-edge", ".config/vivaldi", ".config/opera", ".var/app", ".snap",
        // Shell and interpreter histories.
        ".bash_history", ".zsh_history", ".history", ".sh_history", ".local/share/fish/fish_history", ".python_history",
        ".node_repl_history", ".psql_history", ".mysql_history", ".sqlite_history", ".lesshst", ".viminfo",
        // This program's own.
        ".vantro"}) {
    paths.push_back(h / name);
  }
  for (auto [variable, fallback] : {std::pair{"XDG_CONFIG_HOME", ".config"},
                                    {"XDG_DATA_HOME", ".local/share"},
                                    {"XDG_STATE_HOME", ".local/state"},
                                    {"XDG_CACHE_HOME", ".cache"}}) {
    paths.push_back(xdg_dir(variable, h, fallback) / "vantro");
  }
  // Where VANTRO_HOME is set, the program keeps all four of its folders beneath it.
  if (auto own = folder_variable("VANTRO_HOME")) paths.push_back(*own);
  // The other homes: every one of /home and /root that is not on the way to this one.
  std::error_code ec;
  for (fs::directory_iterator it("/home", ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_below_or_at(h.native(), it->path().native())) paths.push_back(it->path());
  }
  if (!is_below_or_at(h.native(), "/root")) paths.emplace_back("/root");
  return paths;
}

std::vector<fs::path> default_cache_paths(const fs::path& home) {
  const fs::path h = lexical(home);
  const fs::path cache = xdg_dir("XDG_CACHE_HOME", h, ".cache");
  return {cache / "pip",        cache / "go-build",   cache / "yarn",        cache / "ccache",
          h / ".npm",           h / "go/pkg/mod",     h / ".cargo/registry", h / ".cargo/git",
          h / ".m2/repository", h / ".gradle/caches", h / ".gradle/wrapper"};
}

ConfinementRuleSet confinement_rule_set(const Confinement& confinement, const fs::path& tmpdir) {
  const std::shared_ptr<const StaticRules> fixed = static_rules(home_folder(), confinement.extras);
  ConfinementRuleSet set{fixed->rules, fixed->number, {}};
  add_write(set.own, fixed->denied, tmpdir);
  for (const fs::path& folder : confinement.readable) add_rule(set.own, 'r', folder);
  // The working folder is most often the workspace too: each folder's links are looked up once, a call a step.
  std::vector<std::string_view> written;
  for (const fs::path& folder : confinement.writable) {
    if (std::ranges::find(written, std::string_view(folder.native())) != written.end()) continue;
    written.emplace_back(folder.native());
    add_write(set.own, fixed->denied, folder);
  }
  return set;
}

std::vector<std::string> confinement_rules(const Confinement& confinement, const fs::path& tmpdir) {
  ConfinementRuleSet set = confinement_rule_set(confinement, tmpdir);
  std::vector<std::string> rules = *set.shared;
  rules.insert(rules.end(), set.own.begin(), set.own.end());
  return rules;
}

std::optional<SharedConfinementRules> latest_shared_rules() {
  StaticRulesCache& cache = static_cache();
  const std::lock_guard lock(cache.mutex);
  if (!cache.latest) return std::nullopt;
  return SharedConfinementRules{cache.latest->rules, cache.latest->number};
}

}  // namespace vantro::common
