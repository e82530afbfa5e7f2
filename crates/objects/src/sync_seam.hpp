#pragma once

#include <filesystem>
#include <functional>

namespace vantro::objects::detail {

// A sync a write makes, seen just before (`done` false) and just after it returns.
struct SyncEvent {
  enum class Kind { file, directory };
  Kind kind;
  std::filesystem::path path;
  bool done;
};
using SyncSeam = std::function<void(const SyncEvent&)>;

// Tests only: set while no write runs; called from whichever thread syncs.
void set_sync_seam(SyncSeam seam);

}  // namespace vantro::objects::detail
