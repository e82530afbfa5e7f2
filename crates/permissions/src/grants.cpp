// Grants files: where they live, reading them into rules, and adding one grant under a lock.
#include "vantro/permissions/grants.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "vantro/common/ascii.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/unique_fd.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::permissions {
namespace {

using policy_core::Effect;
using policy_core::Policy;

std::string sanitize_machine(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 48; ++chars) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(text, i, cp);
    if (len == 0) len = 1;
    const bool keep = len == 1 && ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                                   cp == '-' || cp == '.');
    out += keep ? static_cast<char>(cp) : '_';
    i += len;
  }
  return out;
}

std::string system_host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// Reads one grants file: absent gives nothing, a failure the warning text.
std::expected<std::optional<Policy>, std::string> read_grants_file(const std::filesystem::path& path) {
  auto text = common::read_file_if_exists(path);
  if (!text) return std::unexpected(fmt::format("授权文件读不了（{}）：{}", path.string(), text.error().message()));
  if (!*text) return std::optional<Policy>{};
  auto policy = policy_core::parse_policy_yaml(**text);
  if (!policy) return std::unexpected(fmt::format("授权文件读不了（{}）：{}", path.string(), policy.error().text));
  return std::optional<Policy>(std::move(*policy));
}

bool is_grant(const policy_core::CommandRule& r) { return r.id.starts_with("grant:"); }

// Grants approved on another machine; their warnings are added.
void drop_foreign_grants(Policy& p, const std::string& machine, std::vector<std::string>& warnings) {
  const std::string suffix = "machine:" + machine;
  std::erase_if(p.commands, [&](const policy_core::CommandRule& r) {
    if (!is_grant(r) || r.id.ends_with(suffix)) return false;
    warnings.push_back(fmt::format("项目授权 {} 是别的机器批准的，已忽略（{}）", r.pattern, r.id));
    return true;
  });
}

// A grant matches only the command it was given for, whatever pattern its file holds.
void literalize_grants(Policy& p, const std::filesystem::path& path, std::vector<std::string>& warnings) {
  std::erase_if(p.commands, [&](policy_core::CommandRule& r) {
    if (!is_grant(r)) return false;
    if (auto literal = literal_grant_pattern(r.pattern)) {
      r.pattern = std::move(*literal);
      return false;
    }
    warnings.push_back(fmt::format("授权 {} 不是单条命令，已忽略（{}）", r.pattern, path.string()));
    return true;
  });
}

template <class Rules>
std::size_t drop_allowing(Rules& rules) {
  return std::erase_if(rules, [](const auto& r) { return r.effect == Effect::allow; });
}

// Holds an exclusive lock on `<file>.lock` until destroyed.
class FileLock {
 public:
  static std::expected<FileLock, std::string> take(const std::filesystem::path& file) {
    const auto lock_path = file.string() + ".lock";
    common::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(fmt::format("写不了 {}：{}", lock_path, std::strerror(errno)));
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(fmt::format("写不了 {}：{}", lock_path, std::strerror(errno)));
    }
    return FileLock(std::move(fd));
  }

 private:
  explicit FileLock(common::UniqueFd fd) : fd_(std::move(fd)) {}
  common::UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::string machine_name(const EnvLookup& env, const std::filesystem::path& data_dir) {
  std::optional<std::string> chosen;
  for (std::string_view name : {"HOSTNAME", "COMPUTERNAME"}) {
    auto value = env(name);
    if (!value || common::first_invalid_utf8(*value)) continue;
    chosen = std::string(common::trim_unicode_white_space(*value));
    break;
  }
  // Linux shells rarely export HOSTNAME: ask the system before falling back to the folder.
  if (!chosen) chosen = system_host_name();
  if (chosen->empty()) chosen = common::utf8_lossy(data_dir.string());
  return sanitize_machine(*chosen);
}

std::string_view scope_display(transcript::GrantScope scope) {
  switch (scope) {
    case transcript::GrantScope::Once: return "Once";
    case transcript::GrantScope::Turn: return "Turn";
    case transcript::GrantScope::Session: return "Session";
    case transcript::GrantScope::Workspace: return "Workspace";
    case transcript::GrantScope::Global: return "Global";
  }
  return "Once";
}

GrantStore::GrantStore(config::AppDirs dirs, std::string machine)
    : dirs_(std::move(dirs)), machine_(std::move(machine)) {}

GrantStore GrantStore::from_environment(config::AppDirs dirs) {
  std::string machine = machine_name(process_env(), dirs.data_dir);
  return GrantStore(std::move(dirs), std::move(machine));
}

GrantFiles GrantStore::file_paths(const std::filesystem::path& workspace, const common::SessionId& session) const {
  return {dirs_.config_dir / "grants.yaml", workspace / ".vantro" / "grants.yaml",
          session_grants_folder(session) / "grants.yaml"};
}

std::filesystem::path GrantStore::session_grants_folder(const common::SessionId& session) const {
  return dirs_.state_dir / "sessions" / session.to_string();
}

LoadedGrants GrantStore::load(const std::filesystem::path& workspace, const common::SessionId& session,
                              bool workspace_trusted) const {
  LoadedGrants out;
  const auto files = file_paths(workspace, session);
  for (const auto* path : {&files.global, &files.workspace, &files.session}) {
    auto read = read_grants_file(*path);
    if (!read) {
      out.warnings.push_back(read.error());
      continue;
    }
    if (!*read) continue;
    Policy& p = **read;
    if (path == &files.workspace) {
      drop_foreign_grants(p, machine_, out.warnings);
      if (!workspace_trusted) {
        const std::size_t dropped =
            drop_allowing(p.commands) + drop_allowing(p.exec) + drop_allowing(p.paths) + drop_allowing(p.scripts);
        if (dropped > 0)
          out.warnings.push_back(fmt::format("项目尚未受信任，{} 里的 {} 条放行规则已忽略", path->string(), dropped));
      }
    }
    literalize_grants(p, *path, out.warnings);
    auto append = [](auto& to, auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(out.rules.commands, p.commands);
    append(out.rules.exec, p.exec);
    append(out.rules.paths, p.paths);
    append(out.rules.scripts, p.scripts);
  }
  return out;
}

std::expected<std::filesystem::path, std::string> GrantStore::persist(transcript::GrantScope scope,
                                                                      const common::SessionId& session,
                                                                      const std::filesystem::path& workspace,
                                                                      const policy_core::CommandRule& rule) const {
  const auto files = file_paths(workspace, session);
  std::filesystem::path path;
  switch (scope) {
    case transcript::GrantScope::Session: path = files.session; break;
    case transcript::GrantScope::Workspace: path = files.workspace; break;
    case transcript::GrantScope::Global: path = files.global; break;
    default: return std::unexpected(fmt::format("{} 不是需要落盘的授权", scope_display(scope)));
  }
  // The lock file lives beside the grants file, so the folder comes first.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("建不了 {}：{}", path.parent_path().string(), ec.message()));
  auto lock = FileLock::take(path);
  if (!lock) return std::unexpected(lock.error());

  auto read = read_grants_file(path);
  if (!read) return std::unexpected(read.error());
  Policy policy = read->value_or(Policy{});
  for (const auto& r : policy.commands)
    if (r.pattern == rule.pattern && r.effect == rule.effect) return path;
  policy.commands.push_back(rule);
  if (auto valid = policy.validate(); !valid)
    return std::unexpected(fmt::format("这条授权写进去之后策略不合法：{}", valid.error().text));
  if (auto written = common::write_file_atomic(path, policy.to_yaml()); !written)
    return std::unexpected(fmt::format("写不了 {}：{}", path.string(), written.error().code.message()));
  return path;
}

std::optional<policy_core::CommandRule> derive_grant_rule(std::string_view tool, std::string_view args,
                                                          transcript::GrantScope scope,
                                                          std::chrono::system_clock::time_point when,
                                                          const GrantStore& store) {
  auto preview = grant_preview(tool, args);
  if (!preview) return std::nullopt;
  auto pattern = literal_grant_pattern(*preview);
  if (!pattern) return std::nullopt;
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string scope_name(scope_display(scope));
  scope_name[0] = common::ascii_lower(scope_name[0]);
  policy_core::CommandRule rule;
  rule.id = fmt::format("grant:{}:{}:machine:{}", scope_name, stamp, store.machine());
  rule.pattern = std::move(*pattern);
  rule.effect = policy_core::Effect::allow;
  rule.require_static_args = true;
  rule.allow_substitutions = false;
  return rule;
}

}  // namespace vantro::permissions
