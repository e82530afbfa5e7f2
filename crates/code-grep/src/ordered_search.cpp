#include "ordered_search.hpp"

#include <algorithm>
#include <iterator>

#include "file_search.hpp"

namespace vantro::code_grep::detail {

namespace {

// Files in flight per searcher: enough that no searcher waits for the walk, few enough that the matches held
// ahead of the merge stay small.
constexpr std::size_t kWindowPerSearcher = 16;

}  // namespace

OrderedSearch::OrderedSearch(const LineMatcher& matcher, const SearchOptions& options, std::size_t threads)
    : matcher_(matcher), options_(options), window_limit_(kWindowPerSearcher * std::max<std::size_t>(threads, 1)) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) searchers_.emplace_back([this] { work(); });
}

OrderedSearch::~OrderedSearch() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    over_ = true;
  }
  work_ready_.notify_all();
  searchers_.clear();
}

bool OrderedSearch::cancelled() const {
  return options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed);
}

void OrderedSearch::work() {
  std::string buffer;
  std::unique_lock lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [&] { return closing_ || next_ < window_.size(); });
    if (next_ >= window_.size()) return;
    Slot& slot = window_[next_++];
    if (over_) {
      slot.done = true;
      slot_done_.notify_all();
      continue;
    }
    lock.unlock();
    // Matches merged so far all come from earlier files, so this quota is never below the file's own.
    std::size_t merged = std::min(merged_.load(std::memory_order_relaxed), options_.limit);
    std::size_t quota = options_.files_only ? 1 : options_.limit - merged;
    FileSearch file{matcher_, options_.files_only ? 0 : options_.context_lines, quota, options_.cancel.get()};
    std::vector<SearchHit> hits;
    bool readable = search_file(file, slot.path, hits, buffer);
    lock.lock();
    slot.hits = std::move(hits);
    slot.unreadable = !readable;
    slot.done = true;
    slot_done_.notify_all();
  }
}

bool OrderedSearch::merge(Slot& slot) {
  std::size_t quota = options_.files_only ? 1 : options_.limit - outcome_.hits.size();
  if (slot.hits.size() >= quota) {
    // Searched one after another, the file would have stopped at its quota: no later lines, no read error.
    slot.hits.resize(quota);
    slot.hits.back().after.clear();
    slot.unreadable = false;
  }
  outcome_.unreadable_files += slot.unreadable ? 1 : 0;
  outcome_.hits.insert(outcome_.hits.end(), std::make_move_iterator(slot.hits.begin()),
                       std::make_move_iterator(slot.hits.end()));
  merged_.store(outcome_.hits.size(), std::memory_order_relaxed);
  if (outcome_.hits.size() >= options_.limit) {
    outcome_.truncated = true;
    return false;
  }
  return true;
}

bool OrderedSearch::merge_ready(std::unique_lock<std::mutex>& lock, bool wait_for_all) {
  while (!window_.empty()) {
    if (!window_.front().done) {
      if (!wait_for_all) return true;
      slot_done_.wait(lock, [&] { return window_.front().done; });
    }
    if (cancelled()) {
      was_cancelled_ = true;
      over_ = true;
      return false;
    }
    Slot slot = std::move(window_.front());
    window_.pop_front();
    --next_;
    lock.unlock();
    bool go_on = merge(slot);
    lock.lock();
    if (!go_on) {
      over_ = true;
      return false;
    }
  }
  return true;
}

bool OrderedSearch::add(std::string path) {
  std::unique_lock lock(mutex_);
  if (over_ || !merge_ready(lock, false)) return false;
  while (window_.size() >= window_limit_) {
    slot_done_.wait(lock, [&] { return window_.front().done; });
    if (!merge_ready(lock, false)) return false;
  }
  window_.push_back(Slot{std::move(path), {}, false, false});
  work_ready_.notify_one();
  return true;
}

bool OrderedSearch::finish() {
  std::unique_lock lock(mutex_);
  if (!over_) merge_ready(lock, true);
  return !was_cancelled_;
}

}  // namespace vantro::code_grep::detail
