#include "vantro/state/object_gc.hpp"

#include <condition_variable>
#include <mutex>

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "vantro/state/state_db.hpp"
#include "vantro/objects/object_error.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/telemetry/logging.hpp"

namespace vantro::state {

namespace {

using telemetry::Level;

struct Candidate {
  objects::ObjectId id;
  std::uint64_t size = 0;
};

void log(Level level, std::string_view message) { telemetry::log(level, kObjectGcLogTarget, message); }

}  // namespace

std::expected<SweepStats, std::string> sweep_objects(const StateDb& db, const objects::ObjectStore& store,
                                                     common::Clock::WallTime now, std::chrono::nanoseconds min_age) {
  SweepStats stats;
  std::vector<Candidate> candidates;
  auto listed = store.list([&](const objects::ListedObject& object) -> std::expected<void, objects::ObjectError> {
    ++stats.scanned;
    auto age = object.modified > now ? std::chrono::nanoseconds{0} : now - object.modified;
    if (age < min_age) ++stats.too_young;
    else candidates.push_back({object.id, object.size});
    return {};
  });
  if (!listed) return std::unexpected(listed.error().message());
  // Temporary files are never named by any row; only their age protects a write in progress.
  const auto cutoff = now - std::chrono::duration_cast<common::Clock::WallTime::duration>(min_age);
  if (auto cleared = store.remove_stale_temporaries(cutoff)) {
    stats.temporaries_removed = *cleared;
  } else {
    log(Level::debug, "清除残留临时文件失败：" + cleared.error().message());
  }
  if (candidates.empty()) return stats;

  auto refs = db.object_references();
  if (!refs) return std::unexpected(std::move(refs.error()));
  // An unreadable row protects nothing by itself here; the check below still keeps what such a row names.
  for (const auto& problem : refs->skipped) log(Level::warn, "跳过读不出的引用行：" + problem);
  std::unordered_set<objects::ObjectId> referenced(refs->ids.begin(), refs->ids.end());

  // A put of an existing object refreshes its write time, so the cutoff also keeps objects that a writer
  // stored again after the listing.
  for (const auto& candidate : candidates) {
    if (referenced.contains(candidate.id)) {
      ++stats.referenced;
      continue;
    }
    // Entries inserted since the set was read are seen here.
    auto unreferenced = db.object_unreferenced(candidate.id);
    if (!unreferenced) {
      log(Level::debug, "检查 " + candidate.id.to_string() + " 的引用失败：" + unreferenced.error());
      ++stats.referenced;
      continue;
    }
    if (!*unreferenced) {
      ++stats.referenced;
      continue;
    }
    auto removed = store.remove_if_older(candidate.id, cutoff);
    if (!removed) {
      log(Level::debug, "删除 " + candidate.id.to_string() + " 失败：" + removed.error().message());
      ++stats.delete_failed;
      continue;
    }
    switch (*removed) {
      case objects::AgedRemoval::removed:
        ++stats.deleted;
        stats.bytes_freed += candidate.size;
        break;
      case objects::AgedRemoval::kept_fresh: ++stats.too_young; break;
      case objects::AgedRemoval::absent: ++stats.delete_failed; break;
    }
  }
  return stats;
}

GcPass run_object_gc_pass(const StateDb& db, const objects::ObjectStore& store, std::chrono::nanoseconds interval) {
  auto claimed = db.claim_object_gc(interval);
  if (!claimed) {
    log(Level::warn, "认领清扫失败：" + claimed.error().message());
    return GcPass::claim_failed;
  }
  if (!*claimed) {
    log(Level::debug, "距上次清扫太近，跳过");
    return GcPass::too_soon;
  }
  auto stats = sweep_objects(db, store, db.clock().now(), kObjectGcMinAge);
  if (!stats) {
    log(Level::warn, "清扫失败：" + stats.error());
    return GcPass::sweep_failed;
  }
  telemetry::logf(Level::info, kObjectGcLogTarget,
                  "扫描 {} 个对象：{} 个有引用，{} 个太年轻，删除 {} 个（释放 {} 字节），{} 个删除失败，"
                  "清除 {} 个残留临时文件",
                  stats->scanned, stats->referenced, stats->too_young, stats->deleted, stats->bytes_freed,
                  stats->delete_failed, stats->temporaries_removed);
  return GcPass::swept;
}

bool spawn_object_gc(StateDb db, std::shared_ptr<const objects::ObjectStore> store, std::chrono::nanoseconds interval,
                     std::chrono::nanoseconds first_delay) {
  try {
    std::thread worker([db = std::move(db), store = std::move(store), interval, first_delay] {
      if (first_delay > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(first_delay);
      run_object_gc_pass(db, *store, interval);
    });
    // Linux allows 15 bytes in a thread name; the name is cut to that.
    const std::string name(kObjectGcThreadName.substr(0, 15));
    ::pthread_setname_np(worker.native_handle(), name.c_str());
    worker.detach();
    return true;
  } catch (const std::system_error& e) {
    log(Level::warn, std::string("清扫线程启动失败：") + e.what());
    return false;
  }
}

std::optional<std::jthread> start_object_gc(StateDb db, std::shared_ptr<const objects::ObjectStore> store,
                                            std::chrono::nanoseconds interval, std::chrono::nanoseconds first_delay) {
  try {
    std::jthread worker([db = std::move(db), store = std::move(store), interval, first_delay](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      wake.wait_for(lock, stop, first_delay, [] { return false; });
      if (stop.stop_requested()) return;
      lock.unlock();
      run_object_gc_pass(db, *store, interval);
    });
    const std::string name(kObjectGcThreadName.substr(0, 15));
    ::pthread_setname_np(worker.native_handle(), name.c_str());
    return worker;
  } catch (const std::system_error& e) {
    log(Level::warn, std::string("清扫线程启动失败：") + e.what());
    return std::nullopt;
  }
}

}  // namespace vantro::state
