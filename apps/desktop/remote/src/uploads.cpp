// Resumable uploads on /api/uploads: create, chunks at explicit offsets with resynchronisation from the
// daemon's state, completion, deletion.
#include <thread>

#include "engine_access.hpp"
#include "replies.hpp"

namespace vantro::desktop::remote {
namespace {

constexpr std::chrono::seconds kCreateLimit{20};
constexpr std::chrono::seconds kChunkLimit{90};
constexpr std::chrono::seconds kStateLimit{10};
constexpr std::chrono::seconds kCompleteLimit{120};
constexpr int kChunkAttempts = 3;

// The text of a failed exchange: the client's error, or the reply error's fallback.
template <class R>
std::expected<R, std::string> exchange(const HttpClient& client, const HttpRequest& request) {
  auto response = client.send(request);
  if (!response) {
    if (response.error().responded)
      return std::unexpected(fallback_text(daemon_request_error("response", response.error().text)));
    return std::unexpected(response.error().text);
  }
  auto reply = response_json<R>(*response);
  if (!reply) return std::unexpected(fallback_text(reply.error()));
  return std::move(*reply);
}

}  // namespace

std::expected<daemon_wire::UploadState, std::string> RemoteEngine::create_upload(const std::string& sha256,
                                                                                 std::uint64_t size) const {
  HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + "/api/uploads";
  request.headers = auth_headers(token_);
  request.headers.emplace_back("Content-Type: application/json");
  request.body = codec::write_json(daemon_wire::UploadCreateReq{size, sha256});
  request.timeout = kCreateLimit;
  auto state = exchange<daemon_wire::UploadState>(*client_, request);
  if (!state) return std::unexpected("创建上传会话失败：" + state.error());
  return state;
}

std::expected<std::uint64_t, std::string> RemoteEngine::upload_chunk(const std::string& upload_id, std::uint64_t offset,
                                                                     const std::string& bytes) const {
  if (!path_segment_safe(upload_id)) return std::unexpected("upload id 无效：" + upload_id);
  const std::uint64_t end = offset + bytes.size();
  const auto anomaly = [&](std::uint64_t received) {
    return "daemon 上传 offset 异常：预期 " + std::to_string(offset) + "..=" + std::to_string(end) + "，收到 " +
           std::to_string(received);
  };
  std::string last_error;
  for (int attempt = 1; attempt <= kChunkAttempts; ++attempt) {
    HttpRequest put;
    put.method = "PUT";
    put.url = base_url_ + "/api/uploads/" + upload_id + "?offset=" + std::to_string(offset);
    put.headers = auth_headers(token_);
    put.body = bytes;
    put.timeout = kChunkLimit;
    auto sent = exchange<daemon_wire::UploadState>(*client_, put);
    if (sent) {
      // A reply that does not move past the offset would have the caller resend this chunk forever.
      if (!bytes.empty() && (sent->received <= offset || sent->received > end))
        return std::unexpected(anomaly(sent->received));
      return sent->received;
    }
    last_error = sent.error();
    HttpRequest get;
    get.url = base_url_ + "/api/uploads/" + upload_id;
    get.headers = auth_headers(token_);
    get.timeout = kStateLimit;
    if (auto state = exchange<daemon_wire::UploadState>(*client_, get)) {
      if (state->received > offset && state->received <= end) return state->received;
      if (state->received == offset) continue;
      return std::unexpected(anomaly(state->received));
    }
    if (attempt < kChunkAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(250 * attempt));
  }
  return std::unexpected("上传附件分块失败：" + last_error);
}

std::expected<daemon_wire::UploadedObject, std::string> RemoteEngine::complete_upload(
    const std::string& upload_id) const {
  if (!path_segment_safe(upload_id)) return std::unexpected("upload id 无效：" + upload_id);
  HttpRequest request;
  request.method = "POST";
  request.url = base_url_ + "/api/uploads/" + upload_id + "/completion";
  request.headers = auth_headers(token_);
  request.timeout = kCompleteLimit;
  auto object = exchange<daemon_wire::UploadedObject>(*client_, request);
  if (!object) return std::unexpected("完成附件上传失败：" + object.error());
  return object;
}

void RemoteEngine::delete_upload(const std::string& upload_id) const {
  if (!path_segment_safe(upload_id)) return;
  HttpRequest request;
  request.method = "DELETE";
  request.url = base_url_ + "/api/uploads/" + upload_id;
  request.headers = auth_headers(token_);
  request.timeout = kStateLimit;
  request.on_data = [](std::string_view) { return true; };  // the reply is not read
  (void)client_->send(request);
}

}  // namespace vantro::desktop::remote
