#pragma once
// The engine interface over HTTPS to an engine daemon. Every operation of the engine's table is one POST
// to /api/rpc/<name> (bodies and replies in vantro/daemon_wire/rpc_bodies.hpp); turn events and notices
// come from the daemon's event streams into this client's own hub, so the desktop's subscriptions work as
// they do on the local engine. Reachability (`reachable`, `last_error`) is written by every call that got
// a decoded reply or no response at all, and by the health monitor; the last writer wins.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "vantro/daemon_wire/records.hpp"
#include "vantro/desktop/remote/daemon_prefs.hpp"
#include "vantro/engine/engine.hpp"

namespace vantro::desktop::remote {

// The operation table names its records as seen from the engine's namespace.
namespace api = engine::api;

class HttpClient;
struct TurnReader;

// The pauses of the background tasks; tests shorten them.
struct RemoteTiming {
  std::chrono::milliseconds health_period{15'000};
  // After a stream ended: the first pause, doubled while streams keep ending without an event, up to the cap.
  std::chrono::milliseconds reopen_pause{500};
  // After a failed opening: the first wait, doubled on each further failure, up to the cap.
  std::chrono::milliseconds retry_wait{2'000};
  std::chrono::milliseconds backoff_cap{30'000};
  // Until a stream's response head must have arrived.
  std::chrono::milliseconds stream_head_limit{15'000};
  // A stream silent this long is taken for a dead connection and reopened: three of the daemon's
  // keep-alive intervals.
  std::chrono::milliseconds stream_idle_limit{45'000};
};

#define VANTRO_REMOTE_OPERATION(ctx, slot, name, Service, Reply_, params, args, form) \
  [[nodiscard]] engine::Reply<Reply_> name params override;

class RemoteEngine final : public engine::EngineApi, public std::enable_shared_from_this<RemoteEngine> {
 public:
  // Checks the URL, builds the pinned client, finds or pairs the device token, checks the daemon's health
  // and protocol, opens the notice stream and starts the health monitor. The error is the text to show.
  // Once `closing` is asked to stop, connecting and every later exchange with the daemon end as cancelled.
  [[nodiscard]] static std::expected<std::shared_ptr<RemoteEngine>, std::string> connect(const DaemonPrefs& prefs,
                                                                                         RemoteTiming timing = {},
                                                                                         std::stop_token closing = {});
  ~RemoteEngine() override;
  RemoteEngine(const RemoteEngine&) = delete;
  RemoteEngine& operator=(const RemoteEngine&) = delete;

  VANTRO_ENGINE_OPERATIONS(VANTRO_REMOTE_OPERATION, ~)
  std::shared_ptr<engine::Hub> hub() const override { return hub_; }

  const std::string& base_url() const { return base_url_; }
  bool reachable() const { return reachable_.load(); }
  std::optional<std::string> last_error() const;
  void mark_reachable();
  void mark_unreachable(std::string error);
  // Nothing, or the text of the first failed check.
  [[nodiscard]] std::expected<void, std::string> check_health() const;

  // The desktop's turn subscriptions: the first subscriber of a session opens its daemon stream (resumed
  // from the id last seen for it) and starts its reader; the last one to leave stops it.
  [[nodiscard]] std::expected<void, std::string> acquire_turn_stream(const std::string& session_id);
  void release_turn_stream(const std::string& session_id);
  // The daemon lost events of the session, or cannot replay them: the hub's watchers reload, and the next
  // first opening starts from the daemon's live position.
  void reset_turn_stream(const std::string& session_id);
  std::optional<std::string> last_event_id(const std::string& session_id) const;
  // Session stream threads not yet joined: the running ones and those stopped since the last subscription
  // change.
  std::size_t turn_stream_threads() const;

  // Resumable uploads; the errors are texts for the user.
  [[nodiscard]] std::expected<daemon_wire::UploadState, std::string> create_upload(const std::string& sha256,
                                                                                   std::uint64_t size) const;
  // The offset to continue from.
  [[nodiscard]] std::expected<std::uint64_t, std::string> upload_chunk(const std::string& upload_id,
                                                                       std::uint64_t offset,
                                                                       const std::string& bytes) const;
  [[nodiscard]] std::expected<daemon_wire::UploadedObject, std::string> complete_upload(
      const std::string& upload_id) const;
  void delete_upload(const std::string& upload_id) const;
  // A whole file: hashed, then sent in chunks of up to 8 MiB from where the daemon's session stands (none
  // when the daemon already holds the content), then completed.
  [[nodiscard]] std::expected<daemon_wire::UploadedObject, std::string> upload_file(
      const std::filesystem::path& path) const;
  // The same for bytes in memory (a paste), nothing of them written on this machine.
  [[nodiscard]] std::expected<daemon_wire::UploadedObject, std::string> upload_bytes(const std::string& bytes) const;

  // Listens on 127.0.0.1 at `port` (0: a free one) for the browser's OAuth callback of the flow and relays
  // it to the daemon, until one relay succeeded or 300 s passed. The bound port, or the bind failure.
  [[nodiscard]] std::expected<std::uint16_t, transcript::ApiError> relay_oauth_callback(std::uint16_t port,
                                                                                        std::string flow_id);
  // Ends the flow's relay, if one runs (the flow was cancelled), and waits for it.
  void end_oauth_relay(std::string_view flow_id);
  // Relay threads not yet joined; ended ones are joined when the next relay starts or one is ended.
  std::size_t oauth_relay_threads() const;

  struct Private;

 private:
  RemoteEngine(std::string base_url, std::optional<std::string> token, std::shared_ptr<HttpClient> client,
               RemoteTiming timing);
  friend struct Private;

  std::string base_url_;
  std::optional<std::string> token_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<engine::Hub> hub_;
  RemoteTiming timing_;
  // Closes the client when the program's `closing` stop comes.
  std::unique_ptr<std::stop_callback<std::function<void()>>> closing_;

  struct TurnStream {
    std::shared_ptr<TurnReader> reader;
    std::uint64_t subscribers = 0;
    // Which first opening made the entry: one that ends after its entry went must not touch a newer one.
    std::uint64_t opening = 0;
  };
  mutable std::mutex turn_streams_mutex_;
  std::map<std::string, TurnStream> turn_streams_;
  std::uint64_t turn_stream_openings_ = 0;
  // Readers told to stop, joined once they have ended (or when the engine goes).
  std::vector<std::shared_ptr<TurnReader>> retired_readers_;
  mutable std::mutex last_event_ids_mutex_;
  std::map<std::string, std::string> last_event_ids_;
  mutable std::mutex last_error_mutex_;
  std::optional<std::string> last_error_;
  std::atomic<bool> reachable_ = true;

  struct RelayTask {
    std::string flow_id;
    std::shared_ptr<std::atomic<bool>> ended;
    std::jthread thread;
  };
  void join_ended_relays();  // under relays_mutex_
  mutable std::mutex relays_mutex_;
  std::vector<RelayTask> relays_;
  std::jthread notice_reader_;
  std::jthread health_monitor_;
};

#undef VANTRO_REMOTE_OPERATION

// "keyring:desktop-daemon-" + the first 8 bytes of SHA-256(base_url) in lower-case hex.
std::string default_daemon_credential(const std::string& base_url);

}  // namespace vantro::desktop::remote
