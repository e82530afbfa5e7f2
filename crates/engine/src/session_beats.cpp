#include "session_beats.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"

namespace vantro::engine {

using telemetry::Level;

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
    auto beat = db_.heartbeat_session_lock(entry.session, entry.holder);
    const bool lost = beat && !*beat;
    if (!beat) {
      // The row may go stale; the next successful beat then notices a takeover.
      telemetry::log(Level::warn, kEngineLogTarget, "心跳失败：" + beat.error().message());
    } else if (lost) {
      telemetry::log(Level::warn, kEngineLogTarget, "会话锁已被接管，停止这个 turn",
                     {{"session", entry.session.to_string()}});
      // Before remove() may return, and outside the mutex.
      std::stop_source cancel = entry.cancel;
      cancel.request_stop();
    }
    lock.lock();
    beating_ = 0;
    if (const auto same = std::ranges::find(entries_, entry.key, &Entry::key); same != entries_.end()) {
      if (lost) entries_.erase(same);
      else same->due = Clock::now() + period_;
    }
    changed_.notify_all();
  }
}

}  // namespace vantro::engine
