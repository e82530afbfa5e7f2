// Platform status of managed runtimes, one at a time and merged over a group's members.

#include "vantro/marketplace/runtimes/platform.hpp"

#include <algorithm>

#include "vantro/marketplace/runtimes/catalogue.hpp"

namespace vantro::marketplace::runtimes {
namespace {

constexpr std::string_view kOs = "windows";
constexpr std::string_view kArch = "x86_64";

bool known(std::string_view id) {
  return id == "node" || id == "whisper-model-base" || id == "ocrs-detection-model" || id == "ocrs-recognition-model" ||
         runtime_release_source(id).has_value();
}

}  // namespace

PlatformStatus runtime_platform_status(std::string_view runtime_id) {
  PlatformStatus status{.os = std::string(kOs), .arch = std::string(kArch)};
  if (known(runtime_id)) {
    status.supported = true;
    return status;
  }
  status.message =
      std::string(runtime_id) + " has no publisher-provided, SHA-256-verifiable package for windows-x86_64.";
  status.alternatives = {"Install WSL2 and run Vantro inside a supported Linux distribution for this extension.",
                         "Use the extension on a supported host instead of windows-x86_64."};
  return status;
}

PlatformStatus merged_platform_status(std::span<const std::string> runtime_ids) {
  PlatformStatus merged{.os = std::string(kOs), .arch = std::string(kArch), .supported = true};
  for (const auto& id : runtime_ids) {
    auto one = runtime_platform_status(id);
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
