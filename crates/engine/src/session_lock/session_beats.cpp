#include "session_beats.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine {

using telemetry::Level;

namespace {
// A failed release is tried again this often: the disk that was full may have room again.
constexpr std::chrono::seconds kReleaseRetry{1};
}  // namespace

SessionBeats::SessionBeats(state::StateDb db, std::chrono::milliseconds period) : db_(std::move(db)), period_(period) {}

SessionBeats::~SessionBeats() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void SessionBeats::start() {
  start_claimed_.store(true);
  try {
    std::call_once(started_, [this] { thread_ = std::jthread([this](std::stop_token stop) { run(stop); }); });
  } catch (const std::exception& e) {
    start_claimed_.store(false);
    telemetry::log(Level::error, kEngineLogTarget, std::string("心跳线程未能创建，停止等它心跳的 turn：") + e.what());
    // An add() that saw this start under way did not make the thread itself: its turn must not run on with
    // nobody beating its lock.
    {
      std::lock_guard lock(mutex_);
      for (auto& entry : entries_) entry.cancel.request_stop();
    }
    throw;
  }
}

std::uint64_t SessionBeats::add(common::SessionId session, common::HolderId holder, std::stop_source cancel) {
  std::uint64_t key = 0;
  {
    std::lock_guard lock(mutex_);
    key = next_key_++;
    entries_.push_back(Entry{key, std::move(session), std::move(holder), std::move(cancel), Clock::now() + period_});
    ++generation_;
  }
  changed_.notify_all();
  // A start under way elsewhere is not waited for: the first beat is a period away, and the thread sees the
  // entry when it comes. Making a thread waits while a library loads beside the start.
  if (!start_claimed_.load()) {
    try {
      start();
    } catch (...) {
      // The caller never learns the key, so nothing else would take the entry out.
      remove(key);
      throw;
    }
  }
  return key;
}

void SessionBeats::remove(std::uint64_t key) {
  std::unique_lock lock(mutex_);
  std::erase_if(entries_, [key](const Entry& e) { return e.key == key; });
  ++generation_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return beating_ != key; });
}

void SessionBeats::release_later(common::SessionId session, common::HolderId holder) {
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(
        Entry{next_key_++, std::move(session), std::move(holder), {}, Clock::now() + kReleaseRetry, true});
    ++generation_;
  }
  changed_.notify_all();
  if (start_claimed_.load()) return;
  try {
    start();
  } catch (...) {
    // The entry stays: the next acquire of the session retries it.
  }
}

std::expected<void, store::StoreError> SessionBeats::settle_releases(const common::SessionId& session) {
  std::vector<Entry> owed;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_)
      if (e.release && e.session == session) owed.push_back(e);
  }
  for (const Entry& e : owed) {
    auto released = db_.release_session_lock(e.session, e.holder);
    if (!released) return std::unexpected(std::move(released.error()));
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& other) { return other.key == e.key; });
    ++generation_;
    changed_.notify_all();
  }
  return {};
}

bool SessionBeats::serve(const Entry& entry) {
  if (entry.release) {
    auto released = db_.release_session_lock(entry.session, entry.holder);
    if (!released) return false;
    telemetry::log(Level::info, kEngineLogTarget, "会话锁在重试后释放了", {{"session", entry.session.to_string()}});
    return true;
  }
  auto beat = db_.heartbeat_session_lock(entry.session, entry.holder);
  if (!beat) {
    // The row may go stale; the next successful beat then notices a takeover.
    telemetry::log(Level::warn, kEngineLogTarget, "心跳失败：" + beat.error().message());
    return false;
  }
  if (*beat) return false;
  telemetry::log(Level::warn, kEngineLogTarget, "会话锁已被接管，停止这个 turn",
                 {{"session", entry.session.to_string()}});
  // Before remove() may return, and outside the mutex.
  std::stop_source cancel = entry.cancel;
  cancel.request_stop();
  return true;
}

void SessionBeats::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const auto next = std::ranges::min_element(entries_, {}, &Entry::due);
    const std::uint64_t seen = generation_;
    if (next == entries_.end()) {
      changed_.wait(lock, stop, [&] { return generation_ != seen; });
      continue;
    }
    if (const Clock::time_point due = next->due; due > Clock::now()) {
      // A copy: the wait reads it again after an add() that may have moved the entries.
      changed_.wait_until(lock, stop, due, [&] { return generation_ != seen; });
      continue;
    }
    const Entry entry = *next;
    beating_ = entry.key;
    lock.unlock();
    const bool done = serve(entry);
    lock.lock();
    beating_ = 0;
    if (const auto same = std::ranges::find(entries_, entry.key, &Entry::key); same != entries_.end()) {
      if (done) entries_.erase(same);
      else same->due = Clock::now() + (entry.release ? kReleaseRetry : period_);
    }
    changed_.notify_all();
  }
}

}  // namespace vantro::engine
