// Loading hooks.yaml files, the trust check of a project, and compiling the matchers.
#include "vantro/permissions/hook_config.hpp"

#include <re2/re2.h>

#include <memory>
#include <mutex>

#include "vantro/codec/codec.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/utf8.hpp"
#include "file_stamp.hpp"

namespace vantro::permissions {
namespace {

struct CommandConfig {
  std::string command;
  std::uint64_t timeout_secs = 30;
};
constexpr auto describe(codec::tag_t<CommandConfig>) {
  using namespace codec;
  return record<CommandConfig>("CommandConfig", required("command", &CommandConfig::command),
                               defaulted("timeout_secs", &CommandConfig::timeout_secs))
      .refuse_unknown_keys();
}

struct RuleConfig {
  std::map<std::string, std::string> match;
  CommandConfig run;
};
constexpr auto describe(codec::tag_t<RuleConfig>) {
  using namespace codec;
  return record<RuleConfig>("RuleConfig", defaulted("match", &RuleConfig::match), required("run", &RuleConfig::run))
      .refuse_unknown_keys();
}

using RulesByName = std::map<std::string, std::optional<std::vector<RuleConfig>>>;

struct GlobalConfig {
  std::vector<std::string> trusted_projects;
  RulesByName hooks;
};
constexpr auto describe(codec::tag_t<GlobalConfig>) {
  using namespace codec;
  return record<GlobalConfig>("GlobalConfig", defaulted("trusted_projects", &GlobalConfig::trusted_projects),
                              defaulted("hooks", &GlobalConfig::hooks))
      .refuse_unknown_keys();
}

struct ProjectConfig {
  RulesByName hooks;
};
constexpr auto describe(codec::tag_t<ProjectConfig>) {
  using namespace codec;
  return record<ProjectConfig>("ProjectConfig", defaulted("hooks", &ProjectConfig::hooks)).refuse_unknown_keys();
}

using Rules = std::map<HookEvent, std::vector<RuleConfig>>;

HookConfigError read_error(const std::filesystem::path& p, std::string detail) {
  return {HookConfigError::Kind::Read, p.string(), {}, std::move(detail)};
}
HookConfigError invalid(const std::filesystem::path& p, std::string detail) {
  return {HookConfigError::Kind::Invalid, p.string(), {}, std::move(detail)};
}

bool null_document(std::string_view text) {
  auto t = common::trim_unicode_white_space(text);
  return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

// Missing gives the defaults; the text must be UTF-8.
template <class Config>
std::expected<Config, HookConfigError> read_config(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(read_error(path, "is a directory"));
  auto text = common::read_file_if_exists(path);
  if (!text) return std::unexpected(read_error(path, text.error().code.message()));
  if (!*text || null_document(**text)) return Config{};
  if (common::first_invalid_utf8(**text))
    return std::unexpected(read_error(path, "stream did not contain valid UTF-8"));
  auto config = codec::read_yaml<Config>(**text);
  if (!config) return std::unexpected(invalid(path, config.error().message()));
  return std::move(*config);
}

// Event names checked against the closed set, with the reader's "unknown variant" text.
std::expected<Rules, HookConfigError> by_event(const std::filesystem::path& path, RulesByName named) {
  Rules out;
  for (auto& [name, rules] : named) {
    auto event = hook_event_from_name(name);
    if (!event) {
      const auto& names = hook_event_names();
      return std::unexpected(invalid(path, codec::msg::unknown_variant(name, {names.data(), names.size()})));
    }
    out[*event] = rules ? std::move(*rules) : std::vector<RuleConfig>{};
  }
  return out;
}

std::filesystem::path canonical_or_given(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  return ec ? p : c;
}

// Components split on '/' and '\', empty and "." dropped, compared exactly.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    auto c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

bool listed(const std::vector<std::string>& trusted_projects, const std::filesystem::path& project_dir) {
  if (trusted_projects.empty()) return false;
  const std::string project = canonical_or_given(project_dir).string();
  for (const auto& entry : trusted_projects) {
    const std::string e = canonical_or_given(entry).string();
    if (components(e) == components(project)) return true;
  }
  return false;
}

}  // namespace

std::string HookConfigError::message() const {
  switch (kind) {
    case Kind::Read: return "cannot read " + path_or_pattern + ": " + detail;
    case Kind::Invalid: return "invalid hook config " + path_or_pattern + ": " + detail;
    case Kind::Matcher: return "invalid matcher `" + path_or_pattern + "` for " + event + ": " + detail;
  }
  return detail;
}

bool HookRule::applies(const std::map<std::string, std::string>& fields) const {
  for (const auto& [name, re] : matchers) {
    auto it = fields.find(name);
    if (it == fields.end() || !RE2::PartialMatch(it->second, *re)) return false;
  }
  return true;
}

bool HookSet::is_empty() const {
  for (const auto& [event, rules] : rules_)
    if (!rules.empty()) return false;
  return true;
}

const std::vector<HookRule>& HookSet::rules(HookEvent event) const {
  static const std::vector<HookRule> none;
  auto it = rules_.find(event);
  return it == rules_.end() ? none : it->second;
}

namespace {

// The trusted projects of the last global file read, asked on every evaluated call: read again only when
// its stamp changed (or may have changed unseen). A file that does not read trusts no project.
struct TrustedLists {
  std::mutex mutex;
  std::filesystem::path file;
  detail::FileStamp stamp;
  std::shared_ptr<const std::vector<std::string>> projects;
};

std::shared_ptr<const std::vector<std::string>> trusted_projects(const std::filesystem::path& global_file) {
  static TrustedLists kept;
  // Taken before reading, so a file changed during the read is read again next time.
  const detail::FileStamp stamp = detail::stamp_of(global_file);
  {
    std::lock_guard lock(kept.mutex);
    if (kept.projects && kept.file == global_file && kept.stamp == stamp) return kept.projects;
  }
  auto global = read_config<GlobalConfig>(global_file);
  auto projects = std::make_shared<const std::vector<std::string>>(global ? std::move(global->trusted_projects)
                                                                          : std::vector<std::string>{});
  std::lock_guard lock(kept.mutex);
  if (detail::racy(stamp, detail::now_ns())) {
    kept.projects.reset();
    return projects;
  }
  kept.file = global_file;
  kept.stamp = stamp;
  kept.projects = projects;
  return projects;
}

}  // namespace

bool project_listed_as_trusted(const std::filesystem::path& global_file, const std::filesystem::path& project_dir) {
  return listed(*trusted_projects(global_file), project_dir);
}

std::expected<std::shared_ptr<const HookSet>, HookConfigError> load_hooks(const std::filesystem::path& global_file,
                                                                          const std::filesystem::path& project_dir) {
  auto global = read_config<GlobalConfig>(global_file);
  if (!global) return std::unexpected(global.error());
  auto rules = by_event(global_file, std::move(global->hooks));
  if (!rules) return std::unexpected(rules.error());

  if (listed(global->trusted_projects, project_dir)) {
    const auto project_file = project_dir / ".vantro" / "hooks.yaml";
    auto project = read_config<ProjectConfig>(project_file);
    if (!project) return std::unexpected(project.error());
    auto extra = by_event(project_file, std::move(project->hooks));
    if (!extra) return std::unexpected(extra.error());
    for (auto& [event, list] : *extra) {
      auto& into = (*rules)[event];
      into.insert(into.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
  }

  std::map<HookEvent, std::vector<HookRule>> compiled;
  for (auto& [event, list] : *rules) {
    auto& out = compiled[event];
    for (auto& rule : list) {
      HookRule r;
      r.command = std::move(rule.run.command);
      r.timeout_secs = rule.run.timeout_secs;
      for (const auto& [field, pattern] : rule.match) {
        auto re = std::make_shared<const re2::RE2>(pattern, RE2::Quiet);
        if (!re->ok())
          return std::unexpected(HookConfigError{HookConfigError::Kind::Matcher, pattern,
                                                 std::string(hook_event_name(event)), re->error()});
        r.matchers.emplace_back(field, std::move(re));
      }
      out.push_back(std::move(r));
    }
  }
  return std::make_shared<const HookSet>(std::move(compiled));
}

}  // namespace vantro::permissions
