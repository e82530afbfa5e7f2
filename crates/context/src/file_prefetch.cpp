// Tool files read ahead on one thread.

#include "file_prefetch.hpp"

#include "vantro/context/limits.hpp"
#include "vantro/objects/object_id.hpp"

namespace vantro::context {
namespace {

// Past this many bytes held, files are left to be read in place: a long session must not hold them all.
constexpr std::uint64_t kMaxHeldBytes = 16u << 20;

}  // namespace

FetchedFile fetch_text_file(const std::string& object_id, const ContextSources& io, std::uint64_t limit) {
  FetchedFile out;
  auto id = objects::ObjectId::from_str(object_id);
  if (!id) {
    out.error = id.error().message();
    return out;
  }
  auto opened = io.open_object(*id);
  if (!opened) {
    out.error = std::move(opened.error());
    return out;
  }
  out.opened = true;
  out.size = opened->size;
  if (out.size > limit) return out;
  out.read = true;
  auto bytes = read_object_bytes(*opened);
  out.readable = bytes.has_value();
  if (bytes) out.bytes = std::move(*bytes);
  return out;
}

FilePrefetch::~FilePrefetch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void FilePrefetch::want(const std::string& object_id) {
  if (!wanted_.insert(object_id).second) return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(object_id);
  }
  wake_.notify_one();
}

void FilePrefetch::start() {
  if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
}

const FetchedFile* FilePrefetch::find(const std::string& object_id) const {
  if (!worker_.joinable() || !wanted_.contains(object_id)) return nullptr;
  std::unique_lock lock(mutex_);
  auto found = done_.end();
  fetched_.wait(lock, [&] { return (found = done_.find(object_id)) != done_.end(); });
  return found->second.skipped ? nullptr : &found->second;
}

void FilePrefetch::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::string id = std::move(queue_.front());
    queue_.pop_front();
    FetchedFile file;
    file.skipped = true;
    if (held_ <= kMaxHeldBytes) {
      lock.unlock();
      file = fetch_text_file(id, *io_, kMaxFileTextBytes);
      lock.lock();
    }
    held_ += file.bytes.size();
    done_.emplace(std::move(id), std::move(file));
    fetched_.notify_one();
  }
}

}  // namespace vantro::context
