// What confinement changes in the judgement, and the `confinement` key of policy files.
#include "vantro/permissions/confinement_policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "vantro/codec/tree.hpp"
#include "vantro/codec/yaml.hpp"
#include "vantro/common/overloaded.hpp"
#include "vantro/common/paths.hpp"

namespace vantro::permissions {
namespace {

using policy_core::Access;
using policy_core::Zone;

// Programs that build, test or install the project, running what its files say, and interpreters run on it (ldd
// runs the loader of the program it is given).
constexpr std::array<std::string_view, 53> kProjectRunners{
    "make",  "gmake",  "ninja", "cmake",   "ctest",  "meson",  "npm",      "npx",      "yarn",  "pnpm",   "bun",
    "bunx",  "cargo",  "go",    "mvn",     "gradle", "ant",    "bazel",    "bazelisk", "rake",  "bundle", "just",
    "task",  "pytest", "tox",   "nox",     "pip",    "pip3",   "composer", "dotnet",   "swift", "sbt",    "mix",
    "stack", "cabal",  "dune",  "zig",     "deno",   "poetry", "uv",       "scons",    "node",  "python", "python3",
    "perl",  "ruby",   "php",   "gradlew", "mvnw",   "rustc",  "java",     "javac",    "ldd"};

std::string_view base_name(std::string_view head) {
  const auto slash = head.rfind('/');
  return slash == std::string_view::npos ? head : head.substr(slash + 1);
}

bool outside(const policy_core::ResolvedPath& path) { return path.zone != Zone::workspace; }

void add_paths(const codec::JsonDocument* list, std::string_view key, std::vector<std::filesystem::path>& into,
               std::vector<std::string>& warnings) {
  if (list == nullptr || list->is_null()) return;
  if (!list->is_array()) {
    warnings.push_back(fmt::format("policy `confinement.{}` is not a list of folders: ignored", key));
    return;
  }
  for (const codec::JsonDocument& item : list->as_array()) {
    const std::string text = item.is_string() ? common::expand_home(item.as_string()) : std::string();
    if (text.empty() || text[0] != '/') {
      warnings.push_back(fmt::format("policy `confinement.{}` holds an entry that is not an absolute folder", key));
      continue;
    }
    into.emplace_back(text);
  }
}

}  // namespace

bool commands_confined() { return common::confinement_support() == common::ConfinementSupport::Full; }

bool has_outside_effect(const policy_core::PolicyEvaluation& decision) {
  return std::ranges::any_of(decision.operations, [](const policy_core::Operation& op) {
    return std::visit(common::Overloaded{
                          [](const policy_core::PathAccess& p) {
                            return p.target.zone == Zone::sensitive || (p.access != Access::read && outside(p.target));
                          },
                          [](const policy_core::Exec& e) { return !e.known_form; },
                          [](const policy_core::Script& s) { return outside(s.target); },
                          [](const policy_core::Cwd&) { return false; },
                          [](const policy_core::Opaque&) { return true; },
                      },
                      op);
  });
}

bool runs_project_code(const policy_core::PolicyEvaluation& decision) {
  return std::ranges::any_of(decision.operations, [](const policy_core::Operation& op) {
    if (std::holds_alternative<policy_core::Script>(op)) return true;
    const auto* exec = std::get_if<policy_core::Exec>(&op);
    return exec != nullptr && std::ranges::find(kProjectRunners, base_name(exec->head)) != kProjectRunners.end();
  });
}

bool allowed_by_grant(const policy_core::PolicyEvaluation& decision) {
  return std::ranges::any_of(decision.decisions, [](const policy_core::OperationDecision& d) {
    return std::ranges::any_of(d.rule_ids, [](const std::string& id) { return id.starts_with("grant:"); });
  });
}

void add_confinement_extras(std::string_view yaml, bool writable_counts, common::ConfinementExtras& into,
                            std::vector<std::string>& warnings) {
  codec::BufferedValue tree;
  codec::RecordReadError error;
  // A file the policy reader refuses is reported by it.
  if (!codec::parse_yaml(yaml, tree, error)) return;
  codec::JsonDocument document;
  codec::TreeContext context(codec::Dialect::Yaml);
  if (!codec::to_document(tree, document, context) || !document.is_object()) return;
  const codec::JsonDocument* section = document.find("confinement");
  if (section == nullptr || section->is_null()) return;
  if (!section->is_object()) {
    warnings.emplace_back("policy `confinement` is not a mapping: ignored");
    return;
  }
  std::vector<std::filesystem::path> writable;
  add_paths(section->find("writable"), "writable", writable, warnings);
  add_paths(section->find("secrets"), "secrets", into.secrets, warnings);
  if (writable_counts) into.writable.insert(into.writable.end(), writable.begin(), writable.end());
}

}  // namespace vantro::permissions
