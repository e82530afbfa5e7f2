#include "ordered_search.hpp"

#include <algorithm>
#include <iterator>

#include "file_search.hpp"

namespace vantro::code_grep::detail {

namespace {

// Batches in flight per searcher: enough that a large file at the front of the window, which the merge must
// wait for, leaves the others work meanwhile (a tree's biggest files take as long as thousands of small ones).
constexpr std::size_t kWindowPerSearcher = 128;
// Matches held in the window past which the walk waits for the front to be merged and the searchers take
// only the front's files: what bounds the memory when the files are many and match often.
constexpr std::size_t kMaxHeldHits = 1 << 18;
constexpr std::size_t kBatchFiles = 16;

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
    // Past the bound only the front's files are taken: the merge frees what they hold.
    work_ready_.wait(lock,
                     [&] { return closing_ || (next_ < window_.size() && (held_ < kMaxHeldHits || next_ == 0)); });
    if (next_ >= window_.size()) return;
    // Files are taken one at a time, so a batch of large files is shared out too.
    Slot& slot = *window_[next_];
    File& file = slot.files[slot.taken++];
    if (slot.taken == slot.files.size()) ++next_;
    if (!over_) {
      lock.unlock();
      // Matches merged so far all come from earlier files: the quota is never below the file's own.
      std::size_t merged = std::min(merged_.load(std::memory_order_relaxed), options_.limit);
      std::size_t quota = options_.files_only ? 1 : options_.limit - merged;
      FileSearch search{matcher_, options_.files_only ? 0 : options_.context_lines, quota, options_.cancel.get()};
      const common::UniqueFd fd = open_search_file(options_.root_fd, file.path, file.relative);
      file.unreadable = !search_file(search, file.path, fd.get(), file.hits, buffer);
      lock.lock();
      held_ += file.hits.size();
    }
    if (++slot.finished < slot.files.size()) continue;
    slot.done = true;
    // Only the front slot is ever waited for.
    if (&slot == window_.front().get()) slot_done_.notify_one();
  }
}

bool OrderedSearch::merge(File& file) {
  std::size_t quota = options_.files_only ? 1 : options_.limit - outcome_.hits.size();
  if (file.hits.size() >= quota) {
    // Searched one after another, the file would have stopped at its quota: no later lines, no read error.
    file.hits.resize(quota);
    file.hits.back().after.clear();
    file.unreadable = false;
  }
  outcome_.unreadable_files += file.unreadable ? 1 : 0;
  outcome_.hits.insert(outcome_.hits.end(), std::make_move_iterator(file.hits.begin()),
                       std::make_move_iterator(file.hits.end()));
  merged_.store(outcome_.hits.size(), std::memory_order_relaxed);
  if (outcome_.hits.size() >= options_.limit) {
    outcome_.truncated = true;
    return false;
  }
  return true;
}

bool OrderedSearch::merge_ready(std::unique_lock<std::mutex>& lock, bool wait_for_all) {
  while (!window_.empty()) {
    if (!window_.front()->done) {
      if (!wait_for_all) return true;
      work_ready_.notify_all();
      slot_done_.wait(lock, [&] { return window_.front()->done; });
    }
    std::unique_ptr<Slot> slot = std::move(window_.front());
    window_.pop_front();
    --next_;
    for (const File& file : slot->files) held_ -= file.hits.size();
    lock.unlock();
    bool go_on = true;
    for (File& file : slot->files) {
      // The flag is read before each file's matches are taken, as a walk reads it before each entry.
      if (cancelled()) {
        was_cancelled_ = true;
        go_on = false;
        break;
      }
      if (!merge(file)) {
        go_on = false;
        break;
      }
    }
    lock.lock();
    if (!go_on) {
      over_ = true;
      return false;
    }
  }
  return true;
}

bool OrderedSearch::submit(std::unique_lock<std::mutex>& lock) {
  if (over_ || !merge_ready(lock, false)) return false;
  while (window_.size() >= window_limit_ || (held_ >= kMaxHeldHits && !window_.empty())) {
    work_ready_.notify_all();
    slot_done_.wait(lock, [&] { return window_.front()->done; });
    if (!merge_ready(lock, false)) return false;
  }
  window_.push_back(std::make_unique<Slot>(Slot{std::move(batch_)}));
  batch_.clear();
  work_ready_.notify_all();
  return true;
}

bool OrderedSearch::add(std::string path, std::string relative) {
  batch_.push_back(File{std::move(path), std::move(relative), {}, false});
  if (batch_.size() < kBatchFiles) return true;
  std::unique_lock lock(mutex_);
  return submit(lock);
}

bool OrderedSearch::finish() {
  std::unique_lock lock(mutex_);
  if (!batch_.empty() && !submit(lock)) return !was_cancelled_;
  if (!over_) merge_ready(lock, true);
  return !was_cancelled_;
}

}  // namespace vantro::code_grep::detail
