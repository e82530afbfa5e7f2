#pragma once
// Hooks configuration: the global `hooks.yaml` (trusted projects and rules) and a trusted project's
// own `.vantro/hooks.yaml`, merged into one immutable HookSet with compiled matchers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantro/permissions/hook_event.hpp"

namespace re2 {
class RE2;
}

namespace vantro::permissions {

struct HookConfigError {
  enum class Kind { Read, Invalid, Matcher };
  Kind kind = Kind::Read;
  std::string path_or_pattern;  // the file's path; the pattern for Matcher
  std::string event;            // Matcher only
  std::string detail;           // the I/O, YAML or regular-expression error

  // "cannot read {}: {}", "invalid hook config {}: {}", "invalid matcher `{}` for {}: {}".
  std::string message() const;
};

struct HookRule {
  std::string command;
  std::uint64_t timeout_secs = 30;
  // Field name to unanchored search, in ascending order of the name.
  std::vector<std::pair<std::string, std::shared_ptr<const re2::RE2>>> matchers;

  // All matchers find their pattern in their field; a missing field fails.
  bool applies(const std::map<std::string, std::string>& fields) const;
};

class HookSet {
 public:
  explicit HookSet(std::map<HookEvent, std::vector<HookRule>> rules) : rules_(std::move(rules)) {}
  bool is_empty() const;
  // The event's rules in order (global first, then the project's); empty when none.
  const std::vector<HookRule>& rules(HookEvent event) const;

 private:
  std::map<HookEvent, std::vector<HookRule>> rules_;
};

// Reads the global file (missing: empty) and, when it lists the project directory among
// `trusted_projects`, the project's `.vantro/hooks.yaml` (missing: empty). Nothing partial on failure.
[[nodiscard]] std::expected<std::shared_ptr<const HookSet>, HookConfigError> load_hooks(
    const std::filesystem::path& global_file, const std::filesystem::path& project_dir);

// Whether the global file lists the project (both sides canonical where they exist; compared by
// components). A file that is missing or does not load trusts nothing.
bool project_listed_as_trusted(const std::filesystem::path& global_file, const std::filesystem::path& project_dir);

}  // namespace vantro::permissions
