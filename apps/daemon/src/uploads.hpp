#pragma once
// Resumable uploads into the object store. A session is opened for a content's SHA-256 and size; chunks
// arrive at explicit offsets and are written to a file of the session in the daemon's folder; completion
// checks size and digest and stores the content as an object. Content the store already holds needs no
// session. Each session keeps two files in the daemon's folder: its bytes so far ("<id>.part") and what it
// was opened for ("<id>.json", digest and size). A daemon that restarts picks its sessions up again from
// them, with what the part file holds as received, so a client resumes with the same offsets rules. The
// files go on completion and deletion; files of no whole session are removed at start-up.
//
// A session belongs to the device that opened it (no other device sees it), lives for `lifetime` after
// its last chunk (the part file's time, so a restart keeps the count), and each device may hold only
// `max_sessions_per_device` sessions declaring at most `max_bytes_per_device` in all: a paired client
// cannot fill the disk with sessions it never ends.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vantro/daemon_wire/records.hpp"
#include "vantro/transcript/api_error.hpp"

namespace vantro::objects {
class ObjectStore;
}

namespace vantro::daemon {

struct UploadLimits {
  std::uint64_t max_bytes = 4ull << 30;  // one upload
  std::chrono::seconds lifetime = std::chrono::hours(24);
  std::size_t max_sessions_per_device = 8;
  std::uint64_t max_bytes_per_device = 4ull << 30;  // declared by its open sessions together
};

class UploadStore {
 public:
  // `folder` is made when missing; the sessions an earlier run left are taken up, other files removed.
  UploadStore(std::filesystem::path folder, std::shared_ptr<const objects::ObjectStore> objects, UploadLimits limits);

  // A session for the content, or the object when the store already holds it. An open session for the
  // same digest and size is handed back with what it has received, so a client that lost its upload id
  // resumes too.
  [[nodiscard]] std::expected<daemon_wire::UploadState, transcript::ApiError> create(
      const std::string& device_id, const daemon_wire::UploadCreateReq& req);
  // Writes the chunk at `offset`. Bytes before what the session holds are skipped (a resend); an offset
  // past it is a conflict that names the received count; content past the declared size is refused.
  [[nodiscard]] std::expected<daemon_wire::UploadState, transcript::ApiError> write(const std::string& device_id,
                                                                                    const std::string& id,
                                                                                    std::uint64_t offset,
                                                                                    std::string_view bytes);
  [[nodiscard]] std::expected<daemon_wire::UploadState, transcript::ApiError> state(const std::string& device_id,
                                                                                    const std::string& id);
  // Checks size and digest and stores the object; a digest that does not match ends the session.
  [[nodiscard]] std::expected<daemon_wire::UploadedObject, transcript::ApiError> complete(const std::string& device_id,
                                                                                          const std::string& id);
  // True when the device had such a session.
  bool remove(const std::string& device_id, const std::string& id);

 private:
  struct Session {
    std::string sha256;
    std::uint64_t bytes = 0;
    std::uint64_t received = 0;
    std::string device_id;
    std::chrono::system_clock::time_point touched;  // opened, or its last chunk
    // Completed or deleted: a caller that found the session before it went must answer as for an unknown id.
    bool spent = false;
    std::mutex mutex;  // one writer at a time per session
  };
  // The device's session, or why there is none; an expired one goes now.
  std::expected<std::shared_ptr<Session>, transcript::ApiError> find(const std::string& device_id,
                                                                     const std::string& id);
  void drop(const std::string& id);
  std::pair<std::string, std::shared_ptr<Session>> find_open(const std::string& device_id,
                                                             const daemon_wire::UploadCreateReq& req);
  std::expected<void, transcript::ApiError> within_budget(const std::string& device_id, std::uint64_t bytes);
  void drop_expired();  // under mutex_
  bool expired(const Session& session) const;
  std::filesystem::path part(const std::string& id) const;
  std::filesystem::path meta(const std::string& id) const;
  void resume_sessions();

  std::filesystem::path folder_;
  std::shared_ptr<const objects::ObjectStore> objects_;
  UploadLimits limits_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
};

}  // namespace vantro::daemon
