// git runs an alias only for a name that is no command of its own nor a git-NAME program, after reading the
// system's, the user's and the repository's configuration, the last value winning. The files are read here as git
// reads them; what this reader does not follow (an include, a continued line, another syntax) leaves it unknown.
#include "git_aliases.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantro::policy_core {
namespace {

// git's own commands, in order: an alias of one of these names is never used.
constexpr std::array<std::string_view, 138> kGitBuiltins{"add",
                                                         "am",
                                                         "annotate",
                                                         "apply",
                                                         "archive",
                                                         "bisect",
                                                         "blame",
                                                         "branch",
                                                         "bugreport",
                                                         "bundle",
                                                         "cat-file",
                                                         "check-attr",
                                                         "check-ignore",
                                                         "check-mailmap",
                                                         "check-ref-format",
                                                         "checkout",
                                                         "checkout-index",
                                                         "cherry",
                                                         "cherry-pick",
                                                         "clean",
                                                         "clone",
                                                         "column",
                                                         "commit",
                                                         "commit-graph",
                                                         "commit-tree",
                                                         "config",
                                                         "count-objects",
                                                         "credential",
                                                         "credential-cache",
                                                         "credential-store",
                                                         "describe",
                                                         "diagnose",
                                                         "diff",
                                                         "diff-files",
                                                         "diff-index",
                                                         "diff-tree",
                                                         "difftool",
                                                         "fast-export",
                                                         "fast-import",
                                                         "fetch",
                                                         "fetch-pack",
                                                         "fmt-merge-msg",
                                                         "for-each-ref",
                                                         "for-each-repo",
                                                         "format-patch",
                                                         "fsck",
                                                         "fsck-objects",
                                                         "fsmonitor--daemon",
                                                         "gc",
                                                         "get-tar-commit-id",
                                                         "grep",
                                                         "hash-object",
                                                         "help",
                                                         "hook",
                                                         "index-pack",
                                                         "init",
                                                         "init-db",
                                                         "interpret-trailers",
                                                         "log",
                                                         "ls-files",
                                                         "ls-remote",
                                                         "ls-tree",
                                                         "mailinfo",
                                                         "mailsplit",
                                                         "maintenance",
                                                         "merge",
                                                         "merge-base",
                                                         "merge-file",
                                                         "merge-index",
                                                         "merge-ours",
                                                         "merge-recursive",
                                                         "merge-subtree",
                                                         "merge-tree",
                                                         "mktag",
                                                         "mktree",
                                                         "multi-pack-index",
                                                         "mv",
                                                         "name-rev",
                                                         "notes",
                                                         "pack-objects",
                                                         "pack-redundant",
                                                         "pack-refs",
                                                         "patch-id",
                                                         "pickaxe",
                                                         "prune",
                                                         "prune-packed",
                                                         "pull",
                                                         "push",
                                                         "range-diff",
                                                         "read-tree",
                                                         "rebase",
                                                         "receive-pack",
                                                         "reflog",
                                                         "refs",
                                                         "remote",
                                                         "remote-ext",
                                                         "remote-fd",
                                                         "repack",
                                                         "replace",
                                                         "replay",
                                                         "rerere",
                                                         "reset",
                                                         "restore",
                                                         "rev-list",
                                                         "rev-parse",
                                                         "revert",
                                                         "rm",
                                                         "send-pack",
                                                         "shortlog",
                                                         "show",
                                                         "show-branch",
                                                         "show-index",
                                                         "show-ref",
                                                         "sparse-checkout",
                                                         "stage",
                                                         "stash",
                                                         "status",
                                                         "stripspace",
                                                         "submodule",
                                                         "submodule--helper",
                                                         "switch",
                                                         "symbolic-ref",
                                                         "tag",
                                                         "unpack-file",
                                                         "unpack-objects",
                                                         "update-index",
                                                         "update-ref",
                                                         "update-server-info",
                                                         "upload-archive",
                                                         "upload-pack",
                                                         "var",
                                                         "verify-commit",
                                                         "verify-pack",
                                                         "verify-tag",
                                                         "version",
                                                         "whatchanged",
                                                         "worktree",
                                                         "write-tree"};

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// git-NAME in git's own folder or on PATH runs before any alias. An empty or relative entry of PATH is the folder
// git runs in, or below it.
bool program_of_that_name(std::string_view name, const std::string& folder) {
  const std::string file = "git-" + std::string(name);
  for (const char* dir : {"/usr/lib/git-core/", "/usr/libexec/git-core/"})
    if (exists(dir + file)) return true;
  const char* path = std::getenv("PATH");
  const std::string_view entries = path ? path : "";
  for (std::size_t start = 0; !entries.empty();) {
    const auto cut = entries.find(':', start);
    std::string dir(entries.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (!dir.starts_with('/')) dir = dir.empty() ? folder : folder + "/" + dir;
    if (exists(dir + "/" + file)) return true;
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return false;
}

std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct ConfigRead {
  bool known = true;
  std::optional<std::string> alias;  // the last value of alias.NAME
};

// A value after `=`: quotes joined, escapes read, a comment outside quotes ends it, trailing blanks dropped.
std::optional<std::string> config_value(std::string_view text) {
  std::string out;
  std::size_t blanks = 0;
  bool quoted = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (!out.empty()) ++blanks;
      continue;
    }
    if (!quoted && (c == '#' || c == ';')) break;
    out.append(blanks, ' ');
    blanks = 0;
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\') {
      if (++k >= text.size()) return std::nullopt;  // a continued line
      const char e = text[k];
      if (e == 'n') out += '\n';
      else if (e == 't') out += '\t';
      else if (e == 'b') out += '\b';
      else if (e == '"' || e == '\\') out += e;
      else return std::nullopt;
    } else {
      out += c;
    }
  }
  if (quoted) return std::nullopt;
  return out;
}

void read_config(const std::string& path, const std::string& name, ConfigRead& read) {
  if (!exists(path)) return;
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in) {
    read.known = false;
    return;
  }
  std::string line;
  bool in_alias = false;
  while (read.known && std::getline(buffer, line)) {
    std::string_view t(line);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      const auto end = t.find(']');
      if (end == std::string_view::npos) read.known = false;
      const std::string header = lowered(std::string(t.substr(1, end == std::string_view::npos ? 0 : end - 1)));
      if (header.starts_with("include")) read.known = false;
      in_alias = header == "alias";
      t = end == std::string_view::npos ? std::string_view() : t.substr(end + 1);
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    }
    const auto key_end = t.find_first_of(" \t=");
    const std::string key = lowered(std::string(t.substr(0, key_end)));
    if (key.empty() || key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
      read.known = false;
      break;
    }
    std::string_view rest = key_end == std::string_view::npos ? std::string_view() : t.substr(key_end);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::optional<std::string> value;
    if (rest.empty() || rest[0] == '#' || rest[0] == ';') value = std::nullopt;
    else if (rest[0] == '=') value = config_value(rest.substr(1));
    else read.known = false;
    if (rest.starts_with('=') && !value) read.known = false;
    if (!read.known || !in_alias || key != name) continue;
    if (!value) read.known = false;  // a bare key is no command
    else read.alias = value;
  }
}

// git's split of an alias into words: blanks part them, quotes and backslashes keep them whole.
std::optional<std::vector<std::string>> alias_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (quote == 0 && (c == ' ' || c == '\t' || c == '\n')) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\' && quote != '\'') {
      if (++k >= text.size()) return std::nullopt;
      word += text[k];
    } else if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (quote == c) {
      quote = 0;
    } else {
      word += c;
    }
  }
  if (quote != 0) return std::nullopt;
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace

bool git_builtin(std::string_view name) {
  // Where each first letter's names begin: a lookup compares a handful of them.
  static constexpr auto kByFirstLetter = [] {
    std::array<std::uint8_t, 257> at{};
    std::size_t k = 0;
    for (std::size_t c = 0; c < 256; ++c) {
      at[c] = static_cast<std::uint8_t>(k);
      while (k < kGitBuiltins.size() && static_cast<unsigned char>(kGitBuiltins[k][0]) == c) ++k;
    }
    at[256] = static_cast<std::uint8_t>(k);
    return at;
  }();
  if (name.empty()) return false;
  const auto c = static_cast<unsigned char>(name[0]);
  return std::binary_search(kGitBuiltins.begin() + kByFirstLetter[c], kGitBuiltins.begin() + kByFirstLetter[c + 1],
                            name);
}

GitAlias git_alias(const std::string& folder, const std::string& home, std::string_view name) {
  GitAlias out;
  out.top = folder;
  if (name.empty() || git_builtin(name)) {
    out.known = true;
    return out;
  }
  // Settings from the environment git runs in, or a command of that name: not the files' to tell.
  for (const char* v : {"GIT_CONFIG", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM",
                        "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS", "GIT_DIR", "GIT_COMMON_DIR"})
    if (std::getenv(v)) return out;
  if (program_of_that_name(name, folder)) {
    out.program = true;
    return out;
  }
  std::string gitdir;
  for (std::string dir = folder; !dir.empty();) {
    struct stat st;
    if (::lstat((dir + "/.git").c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return out;  // a worktree's or submodule's pointer: not followed
      gitdir = dir + "/.git";
      out.top = dir;
      break;
    }
    if (dir == "/") break;
    const auto slash = dir.rfind('/');
    dir = slash == 0 ? "/" : dir.substr(0, slash);
  }
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string xdg_config = (xdg && xdg[0] == '/' ? std::string(xdg) : home + "/.config") + "/git/config";
  out.files = {"/etc/gitconfig", xdg_config, home + "/.gitconfig"};
  if (!gitdir.empty()) out.files.push_back(gitdir + "/config");
  // A worktree's own settings come after the repository's; not read here.
  if (!gitdir.empty() && exists(gitdir + "/config.worktree")) return out;
  ConfigRead read;
  const std::string key = lowered(std::string(name));
  for (const auto& file : out.files) read_config(file, key, read);
  if (!read.known) return out;
  out.known = true;
  if (!read.alias) return out;
  out.defined = true;
  if (read.alias->starts_with('!')) {
    out.shell = true;
    out.words = {read.alias->substr(1)};
    return out;
  }
  auto words = alias_words(*read.alias);
  if (!words || words->empty()) out.known = false;
  else out.words = std::move(*words);
  return out;
}

}  // namespace vantro::policy_core
