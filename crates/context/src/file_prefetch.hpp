#pragma once
// Text tool files read on a second thread while a long walk over the entries goes on, so that building
// the output finds them read. A wanted file is waited for; one never wanted, or left unread once enough
// bytes are held, is for the caller to read in place. Called from one thread; the reader is its own.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "vantro/context/sources.hpp"

namespace vantro::context {

// One tool file as read for its text: the error text of opening it, or its stored size and, when that
// was within the limit asked for, its bytes (`readable` false when reading them failed).
struct FetchedFile {
  bool opened = false;
  std::string error;
  std::uint64_t size = 0;
  bool read = false;
  bool readable = false;
  std::string bytes;
  bool skipped = false;  // left unread by the prefetch
};

// Opens the object named by `object_id` and reads it whole when its size is at most `limit`.
FetchedFile fetch_text_file(const std::string& object_id, const ContextSources& io, std::uint64_t limit);

class FilePrefetch {
 public:
  explicit FilePrefetch(const ContextSources& io) : io_(&io) {}
  FilePrefetch(const FilePrefetch&) = delete;
  FilePrefetch& operator=(const FilePrefetch&) = delete;
  ~FilePrefetch();

  void want(const std::string& object_id);
  // Starts the reading thread (once); files wanted before wait for it.
  void start();
  // The wanted file once the thread has read it (it stays unchanged until this is destroyed); none for a
  // file not wanted, one it left unread, or when the thread was never started.
  const FetchedFile* find(const std::string& object_id) const;

 private:
  void work();

  const ContextSources* io_;
  std::unordered_set<std::string> wanted_;  // the caller's thread only
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  mutable std::condition_variable fetched_;
  std::deque<std::string> queue_;
  std::unordered_map<std::string, FetchedFile> done_;
  std::uint64_t held_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vantro::context
