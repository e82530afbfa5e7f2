// Argument views and review contexts.
#include "vantro/permissions/review_view.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::permissions {
namespace {

using codec::JsonDocument;

bool secret_key(std::string_view key) {
  const std::string k = common::ascii_lower(key);
  static constexpr std::array<std::string_view, 12> kExact = {
      "body",    "data",     "patch",      "token",      "secret",     "cookie",
      "content", "password", "old_string", "new_string", "credential", "authorization"};
  if (std::find(kExact.begin(), kExact.end(), k) != kExact.end()) return true;
  return k.ends_with("_token") || k.ends_with("_key") || k.ends_with("_secret") ||
         k.find("password") != std::string::npos;
}

using KeyList = std::initializer_list<std::string_view>;

// The argument keys the reviewer sees of a tool; null when the tool has no list.
const KeyList* tool_keys(std::string_view tool) {
  static const KeyList path_pattern = {"path", "pattern"};
  static const KeyList edit = {"path", "allow_multiple"};
  static const KeyList write = {"path", "append"};
  static const KeyList copy = {"path", "to", "overwrite"};
  static const KeyList shell = {"command", "path", "timeout_ms", "background"};
  static const KeyList fetch = {"url"};
  static const KeyList search = {"query", "num_results", "mode", "fresh"};
  static const KeyList ui_act = {"kind", "ref", "url", "button", "direction", "appearance", "width", "height"};
  static const KeyList ui_target = {"action", "platform", "target", "port", "launch_if_needed"};
  static const std::pair<std::string_view, const KeyList*> table[] = {{"glob", &path_pattern},
                                                                      {"grep", &path_pattern},
                                                                      {"list_dir", &path_pattern},
                                                                      {"read_file", &path_pattern},
                                                                      {"delete_file", &path_pattern},
                                                                      {"edit", &edit},
                                                                      {"write_file", &write},
                                                                      {"copy_file", &copy},
                                                                      {"move_file", &copy},
                                                                      {"shell", &shell},
                                                                      {"web_fetch", &fetch},
                                                                      {"web_search", &search},
                                                                      {"ui_act", &ui_act},
                                                                      {"ui_target", &ui_target}};
  for (const auto& [name, keys] : table)
    if (name == tool) return keys;
  return nullptr;
}

JsonDocument reasons_json(const policy_core::PolicyEvaluation& decision) {
  JsonDocument list = JsonDocument::array();
  for (const auto& d : decision.decisions) {
    JsonDocument rules = JsonDocument::array();
    for (const auto& id : d.rule_ids) rules.push_back(JsonDocument(id));
    list.push_back(JsonDocument::object({{"effect", JsonDocument(policy_core::effect_name(d.effect))},
                                         {"rules", std::move(rules)},
                                         {"reason", JsonDocument(d.reason)}}));
  }
  return list;
}

JsonDocument operations_json(const policy_core::PolicyEvaluation& decision) {
  JsonDocument list = JsonDocument::array();
  for (const auto& op : decision.operations) list.push_back(JsonDocument(policy_core::Analysis::explain(op)));
  return list;
}

std::string path_text(const std::filesystem::path& p) { return common::utf8_lossy(p.string()); }

}  // namespace

JsonDocument redacted_copy(const JsonDocument& value) {
  if (value.is_array()) {
    JsonDocument out = JsonDocument::array();
    for (const auto& v : value.as_array()) out.push_back(redacted_copy(v));
    return out;
  }
  if (!value.is_object()) return value;
  JsonDocument out = JsonDocument::object();
  for (const auto& m : value.as_object())
    out.insert_or_assign(m.first.view(),
                         secret_key(m.first.view()) ? JsonDocument("[redacted]") : redacted_copy(m.second));
  return out;
}

JsonDocument review_args_view(std::string_view tool, const JsonDocument& args) {
  const KeyList* keys = tool_keys(tool);
  if (!keys || !args.is_object()) return redacted_copy(args);
  JsonDocument out = JsonDocument::object();
  for (auto key : *keys)
    if (const auto* v = args.find(key)) out.insert_or_assign(key, redacted_copy(*v));
  return out;
}

std::string decision_reason_text(const policy_core::PolicyEvaluation& decision) {
  std::string out;
  for (const auto& d : decision.decisions) {
    if (d.effect != decision.effect) continue;
    if (!out.empty()) out += "; ";
    out += d.reason;
  }
  if (out.empty()) return "policy returned " + std::string(policy_core::effect_name(decision.effect));
  return out;
}

JsonDocument file_review_context(const PolicyRequest& request, const policy_core::PolicyEvaluation& decision,
                                 const JsonDocument& args) {
  return JsonDocument::object({{"category", JsonDocument("file")},
                               {"tool", JsonDocument(request.tool)},
                               {"risk", JsonDocument(policy_risk_name(request.risk))},
                               {"workspace", JsonDocument(path_text(request.workspace))},
                               {"cwd", JsonDocument(path_text(request.cwd))},
                               {"operations", operations_json(decision)},
                               {"policy_reasons", reasons_json(decision)},
                               {"args", review_args_view(request.tool, args)}});
}

JsonDocument command_review_context(ShellBackend backend, std::string_view command, std::string_view cwd,
                                    const policy_core::PolicyEvaluation& decision) {
  return JsonDocument::object({{"category", JsonDocument("exec")},
                               {"dialect", JsonDocument(shell_backend_name(backend))},
                               {"command", JsonDocument(command)},
                               {"cwd", JsonDocument(cwd)},
                               {"operations", operations_json(decision)},
                               {"policy_reasons", reasons_json(decision)}});
}

}  // namespace vantro::permissions
