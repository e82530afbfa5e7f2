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
// Room for the matches taken at the start, up to the limit: growing the vector moves every match merged so
// far while the searchers wait for the walk. Pages are touched only as matches arrive.
constexpr std::size_t kReservedHits = 1 << 18;
// Emptied match vectors kept for the next files: the searchers fill them without allocating, and the merging
// thread frees nothing it did not allocate (a free into a searcher's heap contends with that searcher's own).
constexpr std::size_t kMaxSpareRoom = 1 << 14;  // matches, over all the kept vectors
constexpr std::size_t kMaxSpareCapacity = 256;
static_assert(kBatchFiles < 256, "a batch's count and files taken share one byte each of the claim word");

std::uint64_t claim_word(std::uint64_t batch, std::uint64_t count, std::uint64_t taken) {
  return batch << 16 | count << 8 | taken;
}

}  // namespace

OrderedSearch::OrderedSearch(const LineMatcher& matcher, const SearchOptions& options, std::size_t threads)
    : matcher_(matcher), options_(options), ring_(kWindowPerSearcher * std::max<std::size_t>(threads, 1)) {
  outcome_.hits.reserve(std::min(options.limit, kReservedHits));
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) searchers_.emplace_back([this] { work(); });
}

OrderedSearch::~OrderedSearch() {
  over_ = true;
  closing_ = true;
  { std::lock_guard lock(sleep_mutex_); }
  work_ready_.notify_all();
  searchers_.clear();
}

bool OrderedSearch::cancelled() const {
  return options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed);
}

void OrderedSearch::wake_searchers(bool all) {
  if (sleeping_.load() == 0) return;
  // The lock orders this wake after a sleeper's last look; notified after it is let go, the woken searcher does
  // not wake only to wait for the lock.
  { std::lock_guard lock(sleep_mutex_); }
  if (all) {
    work_ready_.notify_all();
  } else {
    work_ready_.notify_one();
  }
}

bool OrderedSearch::claim(std::uint64_t& batch, std::uint32_t& index) {
  for (;;) {
    std::uint64_t at = cursor_.load(std::memory_order_acquire);
    if (at >= published_.load(std::memory_order_acquire)) return false;
    // Past the bound only the front's files are taken: the merge frees what they hold.
    if (held_.load(std::memory_order_relaxed) >= kMaxHeldHits && at != front_.load(std::memory_order_acquire))
      return false;
    Slot& slot = ring_[at % ring_.size()];
    std::uint64_t word = slot.claim.load(std::memory_order_acquire);
    // The slot was refilled for a later batch: the cursor has moved on.
    if ((word >> 16) != at) continue;
    const auto count = static_cast<std::uint32_t>((word >> 8) & 0xff);
    const auto taken = static_cast<std::uint32_t>(word & 0xff);
    if (taken >= count) {
      cursor_.compare_exchange_weak(at, at + 1);
      continue;
    }
    if (!slot.claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel)) continue;
    batch = at;
    // A failed exchange overwrites `at`, hence the copy above.
    if (taken + 1 == count) cursor_.compare_exchange_strong(at, at + 1);
    index = taken;
    return true;
  }
}

void OrderedSearch::search_claimed(std::uint64_t batch, std::uint32_t index, std::string& buffer) {
  // Files are taken one at a time, so a batch of large files is shared out too; a searcher that leaves more
  // waiting wakes another.
  if (cursor_.load(std::memory_order_relaxed) < published_.load(std::memory_order_relaxed)) wake_searchers(false);
  Slot& slot = ring_[batch % ring_.size()];
  const auto count = static_cast<std::uint32_t>(slot.files.size());
  File& file = slot.files[index];
  if (!over_.load(std::memory_order_relaxed)) {
    // Matches merged so far all come from earlier files: the quota is never below the file's own.
    std::size_t merged = std::min(merged_.load(std::memory_order_relaxed), options_.limit);
    std::size_t quota = options_.files_only ? 1 : options_.limit - merged;
    FileSearch search{matcher_, options_.files_only ? 0 : options_.context_lines, quota, options_.cancel.get()};
    const common::UniqueFd fd = open_search_file(options_.root_fd, file.path, file.relative);
    file.unreadable = !search_file(search, file.path, fd.get(), file.hits, buffer);
    held_.fetch_add(file.hits.size(), std::memory_order_relaxed);
  }
  // The slot is not touched after this: once every file is finished the walk may refill it.
  if (slot.finished.fetch_add(1) + 1 == count && awaiting_front_.load() && batch == front_.load()) {
    std::lock_guard lock(sleep_mutex_);
    front_done_.notify_one();
  }
}

void OrderedSearch::work() {
  std::string buffer;
  for (;;) {
    std::uint64_t batch = 0;
    std::uint32_t index = 0;
    if (claim(batch, index)) {
      search_claimed(batch, index, buffer);
      continue;
    }
    std::unique_lock lock(sleep_mutex_);
    sleeping_.fetch_add(1);
    work_ready_.wait(lock, [&] {
      if (closing_) return true;
      const std::uint64_t at = cursor_.load();
      return at < published_.load() && (held_.load() < kMaxHeldHits || at == front_.load());
    });
    sleeping_.fetch_sub(1);
    if (closing_) return;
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
  recycle(file.hits);
  merged_.store(outcome_.hits.size(), std::memory_order_relaxed);
  if (outcome_.hits.size() >= options_.limit) {
    outcome_.truncated = true;
    return false;
  }
  return true;
}

void OrderedSearch::await_front() {
  for (;;) {
    Slot& slot = ring_[front_.load(std::memory_order_relaxed) % ring_.size()];
    const auto count = static_cast<std::uint32_t>(slot.files.size());
    if (slot.finished.load() == count) return;
    // Waiting, the walk searches files too; it sleeps only when every file is taken.
    std::uint64_t batch = 0;
    std::uint32_t index = 0;
    if (claim(batch, index)) {
      search_claimed(batch, index, buffer_);
      continue;
    }
    std::unique_lock lock(sleep_mutex_);
    awaiting_front_.store(true);
    front_done_.wait(lock, [&] { return slot.finished.load() == count; });
    awaiting_front_.store(false);
    return;
  }
}

bool OrderedSearch::merge_ready() {
  while (front_.load(std::memory_order_relaxed) < published_.load(std::memory_order_relaxed)) {
    const std::uint64_t at = front_.load(std::memory_order_relaxed);
    Slot& slot = ring_[at % ring_.size()];
    if (slot.finished.load() != slot.files.size()) return true;
    std::size_t found = 0;
    bool go_on = true;
    for (File& file : slot.files) {
      found += file.hits.size();
      // The flag is read before each file's matches are taken, as a walk reads it before each entry.
      if (go_on && cancelled()) {
        was_cancelled_ = true;
        go_on = false;
      }
      if (go_on && !merge(file)) go_on = false;
    }
    const bool was_full = held_.fetch_sub(found, std::memory_order_relaxed) >= kMaxHeldHits;
    slot.files.clear();
    front_.store(at + 1);
    if (was_full) wake_searchers(true);
    if (!go_on) {
      over_ = true;
      return false;
    }
  }
  return true;
}

bool OrderedSearch::submit() {
  if (over_ || !merge_ready()) return false;
  const auto in_flight = [&] {
    return published_.load(std::memory_order_relaxed) - front_.load(std::memory_order_relaxed);
  };
  while (in_flight() >= ring_.size() || (held_.load(std::memory_order_relaxed) >= kMaxHeldHits && in_flight() > 0)) {
    await_front();
    if (!merge_ready()) return false;
  }
  const std::uint64_t at = published_.load(std::memory_order_relaxed);
  Slot& slot = ring_[at % ring_.size()];
  // The slot's emptied vector takes the next batch: its room is kept.
  std::swap(slot.files, batch_);
  slot.finished.store(0, std::memory_order_relaxed);
  slot.claim.store(claim_word(at, slot.files.size(), 0), std::memory_order_release);
  published_.store(at + 1);
  wake_searchers(false);
  return true;
}

void OrderedSearch::recycle(std::vector<SearchHit>& hits) {
  hits.clear();
  const std::size_t room = hits.capacity();
  if (room == 0 || room > kMaxSpareCapacity || spare_room_ + room > kMaxSpareRoom) return;
  spare_room_ += room;
  spare_hits_.push_back(std::move(hits));
}

bool OrderedSearch::add(std::string path, std::string relative) {
  std::vector<SearchHit> hits;
  if (!spare_hits_.empty()) {
    hits = std::move(spare_hits_.back());
    spare_hits_.pop_back();
    spare_room_ -= hits.capacity();
  }
  batch_.push_back(File{std::move(path), std::move(relative), std::move(hits), false});
  if (batch_.size() < kBatchFiles) return true;
  return submit();
}

bool OrderedSearch::finish() {
  if (!batch_.empty() && !submit()) return !was_cancelled_;
  while (!over_ && merge_ready() && front_.load(std::memory_order_relaxed) < published_.load(std::memory_order_relaxed))
    await_front();
  return !was_cancelled_;
}

}  // namespace vantro::code_grep::detail
