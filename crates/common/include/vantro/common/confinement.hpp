#pragma once
// Kernel confinement of the commands that tools start, with Landlock (SpawnOptions::confine).
//
// A confined command, and everything it starts:
// - writes only beneath the folders it is given (its working folder and the workspace), a private temporary
//   folder made for it (its TMPDIR, removed when the child is reaped), the build-tool caches of
//   default_cache_paths that exist and the folders the user adds;
// - reads and runs everything the user can, except the stores of secrets of default_secret_paths and those
//   the user adds (their folders can be listed, their files not read);
// - cannot make a hard link or move a file across that edge (EXDEV), gains no privileges (no_new_privs), and
//   can neither ptrace, read /proc/<pid>/environ or mem of, nor (with full support) signal a process outside
//   its own tree: `kill -9 -1` ends only its own processes;
// - connects to no Unix socket listening outside its own processes (an abstract one, with full support), nor,
//   where the kernel controls it (Landlock ABI 9), to one with a path outside the folders it writes: the
//   session bus with the keyring on it, a container daemon, an agent holding keys.
// The network is not confined.
//
// Landlock grants, it cannot take away, so "read all but the secrets" is built as read on every sibling of
// each folder on the way to a secret. That list is read once and kept until one of those folders changes
// (its modification time), so a start costs a few stats beyond the rules the kernel is given.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantro::common {

enum class ConfinementSupport : std::uint8_t {
  // No Landlock, or one without links and renames across the edge: commands run unconfined.
  None,
  // Files, links and ptrace are confined, signals and abstract Unix sockets are not (Landlock before ABI 6).
  FilesOnly,
  Full,
};

// What this kernel offers, probed once.
ConfinementSupport confinement_support();

// What the user adds to the defaults (policy.yaml).
struct ConfinementExtras {
  std::vector<std::filesystem::path> writable{};
  std::vector<std::filesystem::path> secrets{};

  friend bool operator==(const ConfinementExtras&, const ConfinementExtras&) = default;
};

// The additions in force for a start in this workspace, read at the start (none when it gives nothing).
using ConfinementSource = std::function<std::shared_ptr<const ConfinementExtras>(const std::filesystem::path&)>;

struct Confinement {
  // Folders the command writes beneath, besides its temporary folder, the caches and the extras.
  std::vector<std::filesystem::path> writable{};
  // Folders it reads even where they lie among the secrets (a plugin's own folder).
  std::vector<std::filesystem::path> readable{};
  ConfinementExtras extras{};
};

// The stores of secrets of a home folder: keys and credentials of ssh, gpg, clouds, container and package
// tools, keyrings, browser profiles, shell histories, the other homes of /home (and /root), and this
// program's own configuration, data, state and cache folders (after VANTRO_HOME and the XDG variables of this
// process).
std::vector<std::filesystem::path> default_secret_paths(const std::filesystem::path& home);

// The caches that package managers and build tools write while they install or build: pip, npm, yarn, go,
// cargo's registry and git checkouts, Maven's repository, Gradle's caches and wrapper, ccache.
std::vector<std::filesystem::path> default_cache_paths(const std::filesystem::path& home);

// The rule texts that the supervisor turns into a Landlock ruleset ("<letter><path>": r reads, l lists,
// w writes, d uses devices, in upper case for a path that is not a folder; see child_supervisor.c), for the
// home folder of $HOME and `tmpdir` as the
// private temporary folder. Never fails: an unreadable folder on the way to a secret grants nothing below it.
std::vector<std::string> confinement_rules(const Confinement& confinement, const std::filesystem::path& tmpdir);

// The same rules in two parts: those every command of the same additions shares, numbered (never 0) so that a
// supervisor given them ahead can be told to build on them, and the command's own.
struct ConfinementRuleSet {
  std::shared_ptr<const std::vector<std::string>> shared;
  std::uint32_t number = 0;
  std::vector<std::string> own;
};
ConfinementRuleSet confinement_rule_set(const Confinement& confinement, const std::filesystem::path& tmpdir);

// The shared part of the rule set made last, for a supervisor started ahead of its command; none before the
// first.
struct SharedConfinementRules {
  std::shared_ptr<const std::vector<std::string>> rules;
  std::uint32_t number = 0;
};
std::optional<SharedConfinementRules> latest_shared_rules();

}  // namespace vantro::common
