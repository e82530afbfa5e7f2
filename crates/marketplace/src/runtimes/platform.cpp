// The host's platform, and the platform status of managed runtimes, one at a time and merged over a group's
// members.

#include "vantro/marketplace/runtimes/platform.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>

#include "vantro/common/ascii.hpp"
#include "vantro/common/child_env.hpp"
#include "vantro/marketplace/runtimes/runtime_archive.hpp"

namespace vantro::marketplace::runtimes {
namespace {

// Plain files that run anywhere.
bool is_model(std::string_view id) {
  return id == "whisper-model-base" || id == "ocrs-detection-model" || id == "ocrs-recognition-model";
}

// Runtimes whose publishers build programs for Linux on both architectures. whisper.cpp publishes builds for
// other systems only.
bool has_linux_builds(std::string_view id) { return id == "node" || id == "ffmpeg" || id == "python"; }

constexpr std::string_view kFromPath =
    "Install the program with the system's package manager (or build it) and put it on PATH; the tools use it "
    "from there.";

}  // namespace

bool HostPlatform::linux_with_builds() const { return os == "linux" && (arch == "x86_64" || arch == "aarch64"); }

HostPlatform host_platform() {
  struct utsname name {};
  if (::uname(&name) != 0) return {"linux", "unknown"};
  std::string arch = name.machine;
  if (arch == "arm64") arch = "aarch64";
  return {common::ascii_lower(name.sysname), std::move(arch)};
}

PlatformStatus runtime_platform_status(std::string_view runtime_id, const HostPlatform& host) {
  PlatformStatus status{.os = host.os, .arch = host.arch};
  if (is_model(runtime_id) || (has_linux_builds(runtime_id) && host.linux_with_builds())) {
    status.supported = true;
    return status;
  }
  status.message =
      std::string(runtime_id) + " has no publisher-provided, SHA-256-verifiable package for " + host.label() + ".";
  status.alternatives = {std::string(kFromPath)};
  if (has_linux_builds(runtime_id))
    status.alternatives.emplace_back("Use the extension on linux-x86_64 or linux-aarch64, where it is provided.");
  return status;
}

PlatformStatus runtime_platform_status(std::string_view runtime_id) {
  return runtime_platform_status(runtime_id, host_platform());
}

bool provided_by_system(std::string_view runtime_id) {
  const auto programs = expected_binaries(runtime_id);
  const char* path = std::getenv("PATH");
  return !programs.empty() && std::all_of(programs.begin(), programs.end(), [&](const std::string& program) {
    return common::find_program(program, path != nullptr ? path : "").has_value();
  });
}

PlatformStatus group_platform_status(std::span<const std::string> runtime_ids) {
  const HostPlatform host = host_platform();
  std::vector<std::string> needed;
  for (const auto& id : runtime_ids)
    if (runtime_platform_status(id, host).supported || !provided_by_system(id)) needed.push_back(id);
  return merged_platform_status(needed);
}

PlatformStatus merged_platform_status(std::span<const std::string> runtime_ids) {
  const HostPlatform host = host_platform();
  PlatformStatus merged{.os = host.os, .arch = host.arch, .supported = true};
  for (const auto& id : runtime_ids) {
    auto one = runtime_platform_status(id, host);
    if (one.supported) continue;
    merged.supported = false;
    if (one.message) merged.message = merged.message ? *merged.message + ' ' + *one.message : *one.message;
    for (auto& alternative : one.alternatives) merged.alternatives.push_back(std::move(alternative));
  }
  std::sort(merged.alternatives.begin(), merged.alternatives.end());
  merged.alternatives.erase(std::unique(merged.alternatives.begin(), merged.alternatives.end()),
                            merged.alternatives.end());
  return merged;
}

std::string unsupported_text(const PlatformStatus& status) {
  std::string text = status.message.value_or("");
  if (!status.alternatives.empty()) text += ' ';
  for (std::size_t i = 0; i < status.alternatives.size(); ++i) {
    if (i > 0) text += ' ';
    text += status.alternatives[i];
  }
  return text;
}

}  // namespace vantro::marketplace::runtimes
