#pragma once
// Resumable uploads into the object store. A session is opened for a content's SHA-256 and size; chunks
// arrive at explicit offsets and are written to a file of the session in the daemon's folder; completion
// checks size and digest and stores the content as an object. Content the store already holds needs no
// session. Each session keeps two files in the daemon's folder: its bytes so far ("<id>.part") and what it
// was opened for ("<id>.json", digest and size). A daemon that restarts picks its sessions up again from
// them, with what the part file holds as received, so a client resumes with the same offsets rules. The
// files go on completion and deletion; files of no whole session are removed at start-up.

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

class UploadStore {
 public:
  // `folder` is made when missing; the sessions an earlier run left are taken up, other files removed.
  UploadStore(std::filesystem::path folder, std::shared_ptr<const objects::ObjectStore> objects,
              std::uint64_t max_bytes);

  // A session for the content, or the object when the store already holds it. An open session for the
  // same digest and size is handed back with what it has received, so a client that lost its upload id
  // resumes too.
  [[nodiscard]] std::expected<daemon_wire::UploadState, transcript::ApiError> create(
      const daemon_wire::UploadCreateReq& req);
  // Writes the chunk at `offset`. Bytes before what the session holds are skipped (a resend); an offset
  // past it is a conflict that names the received count; content past the declared size is refused.
  [[nodiscard]] std::expected<daemon_wire::UploadState, transcript::ApiError> write(const std::string& id,
                                                                                    std::uint64_t offset,
                                                                                    std::string_view bytes);
  [[nodiscard]] std::expected<daemon_wire::UploadState, transcript::ApiError> state(const std::string& id);
  // Checks size and digest and stores the object; a digest that does not match ends the session.
  [[nodiscard]] std::expected<daemon_wire::UploadedObject, transcript::ApiError> complete(const std::string& id);
  // True when there was such a session.
  bool remove(const std::string& id);

 private:
  struct Session {
    std::string sha256;
    std::uint64_t bytes = 0;
    std::uint64_t received = 0;
    // Completed or deleted: a caller that found the session before it went must answer as for an unknown id.
    bool spent = false;
    std::mutex mutex;  // one writer at a time per session
  };
  std::shared_ptr<Session> find(const std::string& id);
  void drop(const std::string& id);
  std::pair<std::string, std::shared_ptr<Session>> find_open(const daemon_wire::UploadCreateReq& req);
  std::filesystem::path part(const std::string& id) const;
  std::filesystem::path meta(const std::string& id) const;
  void resume_sessions();

  std::filesystem::path folder_;
  std::shared_ptr<const objects::ObjectStore> objects_;
  std::uint64_t max_bytes_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
};

}  // namespace vantro::daemon
