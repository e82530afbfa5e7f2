// Connecting: the URL rules, the device token (stored, or paired and stored), the health and protocol
// checks, and the start of the notice stream and the health monitor.
#include <curl/curl.h>

#include <algorithm>

#include "health_monitor.hpp"
#include "limits.hpp"
#include "replies.hpp"
#include "streams.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/credential/credential_error.hpp"
#include "vantro/daemon_wire/loopback.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/desktop/remote/http_client.hpp"
#include "vantro/desktop/remote/remote_engine.hpp"

namespace vantro::desktop::remote {
namespace {

constexpr std::chrono::seconds kPairingLimit{20};
constexpr std::chrono::seconds kHealthLimit{15};

struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string normalised;  // scheme and authority in lower case
};

std::string lower(std::string_view text) { return common::ascii_lower(text); }

std::expected<ParsedUrl, std::string> parse_url(const std::string& base_url) {
  const auto colon = base_url.find(':');
  const bool scheme_like =
      colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(base_url[0])) &&
      base_url.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == colon;
  if (scheme_like && base_url.compare(colon, 3, "://") != 0)
    return std::unexpected(std::string("daemon URL 必须使用 http:// 或 https://"));
  CURLU* url = curl_url();
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, base_url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) {
    curl_url_cleanup(url);
    return std::unexpected("daemon URL 无效：" + std::string(curl_url_strerror(code)));
  }
  ParsedUrl parsed;
  char* part = nullptr;
  if (curl_url_get(url, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) parsed.scheme = lower(part);
  curl_free(part);
  part = nullptr;
  if (curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK) parsed.host = lower(part);
  curl_free(part);
  curl_url_cleanup(url);
  const auto authority_end = base_url.find('/', base_url.find("://") + 3);
  parsed.normalised = lower(base_url.substr(0, authority_end));
  if (authority_end != std::string::npos) parsed.normalised += base_url.substr(authority_end);
  return parsed;
}

std::expected<std::string, std::string> claim_pairing(const HttpClient& client, const std::string& base_url,
                                                      const DaemonPrefs& prefs) {
  HttpRequest request;
  request.method = "POST";
  request.url = base_url + "/pairings/claim";
  request.headers = {"Content-Type: application/json"};
  request.body = codec::write_json(daemon_wire::PairingClaimReq{*prefs.pairing_secret, prefs.device_name});
  request.timeout = kPairingLimit;
  auto response = client.send(request);
  if (!response) {
    if (response.error().responded)
      return std::unexpected("daemon 配对失败：" +
                             fallback_text(daemon_request_error("response", response.error().text)));
    return std::unexpected("daemon 配对连接失败：" + response.error().text);
  }
  auto claim = response_json<daemon_wire::PairingClaim>(*response);
  if (!claim) return std::unexpected("daemon 配对失败：" + fallback_text(claim.error()));
  // The token goes into a header line of every later request: a CR or LF in it would split that line.
  const bool visible = !claim->token.empty() && std::all_of(claim->token.begin(), claim->token.end(),
                                                            [](char c) { return c > ' ' && c < '\x7f'; });
  if (!visible)
    return std::unexpected("daemon 配对失败：" +
                           fallback_text(daemon_request_error("response_json", "the token must be visible ASCII")));
  return std::move(claim->token);
}

}  // namespace

std::string default_daemon_credential(const std::string& base_url) {
  const common::Sha256Digest digest = common::sha256(base_url);
  return "keyring:desktop-daemon-" + common::hex_encode(std::span<const unsigned char>(digest.data(), 8));
}

RemoteEngine::RemoteEngine(std::string base_url, std::optional<std::string> token, std::shared_ptr<HttpClient> client,
                           RemoteTiming timing)
    : base_url_(std::move(base_url)),
      token_(std::move(token)),
      client_(std::move(client)),
      hub_(std::make_shared<engine::Hub>()),
      timing_(timing) {}

RemoteEngine::~RemoteEngine() {
  health_monitor_.request_stop();
  notice_reader_.request_stop();
  std::vector<std::shared_ptr<TurnReader>> readers;
  {
    std::lock_guard lock(turn_streams_mutex_);
    for (auto& [session, stream] : turn_streams_) readers.push_back(std::move(stream.reader));
    turn_streams_.clear();
    readers.insert(readers.end(), retired_readers_.begin(), retired_readers_.end());
    retired_readers_.clear();
  }
  for (auto& reader : readers) {
    reader->thread.request_stop();
    if (reader->thread.joinable()) reader->thread.join();
  }
}

std::optional<std::string> RemoteEngine::last_error() const {
  std::lock_guard lock(last_error_mutex_);
  return last_error_;
}

void RemoteEngine::mark_reachable() {
  reachable_ = true;
  std::lock_guard lock(last_error_mutex_);
  last_error_.reset();
}

void RemoteEngine::mark_unreachable(std::string error) {
  reachable_ = false;
  std::lock_guard lock(last_error_mutex_);
  last_error_ = std::move(error);
}

std::expected<void, std::string> RemoteEngine::check_health() const {
  HttpRequest request;
  request.url = base_url_ + "/health";
  request.headers = auth_headers(token_);
  request.timeout = kHealthLimit;
  auto response = client_->send(request);
  if (!response) {
    if (response.error().responded) return std::unexpected("daemon 健康响应无效：" + response.error().text);
    return std::unexpected("连接 daemon 失败：" + response.error().text);
  }
  if (response->status < 200 || response->status > 299)
    return std::unexpected("daemon 健康检查返回 HTTP " + status_text(response->status));
  auto health = codec::read_json<daemon_wire::DaemonHealth>(response->body);
  if (!health) return std::unexpected("daemon 健康响应无效：" + health.error().message());
  if (health->status != "ok") return std::unexpected("daemon 状态异常：" + health->status);
  const auto client_protocol = daemon_wire::kProtocolVersion;
  if (health->minimum_client_protocol > client_protocol || health->protocol_version < client_protocol) {
    return std::unexpected("daemon 协议不兼容：客户端 " + std::to_string(client_protocol) + "，服务端 " +
                           std::to_string(health->protocol_version) + "（最低客户端 " +
                           std::to_string(health->minimum_client_protocol) + "）");
  }
  if (health->schema_id != daemon_wire::kSchemaId) {
    return std::unexpected("daemon 协议 schema 不匹配：客户端 " + std::string(daemon_wire::kSchemaId) + "，服务端 " +
                           health->schema_id);
  }
  if (std::find(health->capabilities.begin(), health->capabilities.end(), daemon_wire::kEngineRpcCapability) ==
      health->capabilities.end()) {
    return std::unexpected(std::string("daemon 不支持 desktop 所需的 engine_rpc 能力"));
  }
  return {};
}

std::expected<std::shared_ptr<RemoteEngine>, std::string> RemoteEngine::connect(const DaemonPrefs& prefs,
                                                                                RemoteTiming timing,
                                                                                std::stop_token closing) {
  std::string base_url = prefs.url;
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  auto url = parse_url(base_url);
  if (!url) return std::unexpected(url.error());
  if (url->scheme != "http" && url->scheme != "https")
    return std::unexpected(std::string("daemon URL 必须使用 http:// 或 https://"));
  if (url->scheme == "http" && !daemon_wire::is_loopback_host(url->host))
    return std::unexpected(std::string("非 loopback daemon 必须使用 HTTPS"));
  auto client = build_daemon_client(url->scheme, prefs.certificate_sha256);
  if (!client) return std::unexpected(client.error());
  auto close_client = std::make_unique<std::stop_callback<std::function<void()>>>(
      closing, std::function<void()>([held = *client] { held->close(); }));

  // The default entry follows the normalised address, so a change of letter case finds the same token.
  const std::string credential_text = prefs.credential ? *prefs.credential : default_daemon_credential(url->normalised);
  auto reference = credential::CredentialRef::parse(credential_text);
  if (!reference) return std::unexpected("daemon credential 无效：" + reference.error().message());
  std::optional<std::string> token;
  if (auto stored = credential::keyring_get(*reference)) token = std::move(*stored);

  if (token) {
    auto checked = check_device(**client, base_url, token);
    if (!checked) return std::unexpected(checked.error());
    if (*checked == DeviceCheck::refused) token.reset();
  }
  if (!token && prefs.pairing_secret) {
    if (reference->source != credential::CredentialSource::Keyring)
      return std::unexpected(std::string("pairing_secret 只能写入 keyring: credential；env: credential 必须预先设置"));
    // The claim spends the secret: a vault that could not keep the token is found out before it.
    if (const auto vault = credential::vault_state(); vault.kind != credential::VaultState::Kind::Ready)
      return std::unexpected("保存 daemon token 失败：" +
                             (vault.error.empty() ? std::string("the secret vault is not installed") : vault.error));
    auto claimed = claim_pairing(**client, base_url, prefs);
    if (!claimed) return std::unexpected(claimed.error());
    if (auto stored = credential::keyring_set(reference->name, *claimed); !stored)
      return std::unexpected("保存 daemon token 失败：" + stored.error().message());
    token = std::move(*claimed);
  }
  if (url->scheme == "https" && !token) return std::unexpected("daemon token 不存在：" + credential_text);

  std::shared_ptr<RemoteEngine> engine(new RemoteEngine(base_url, std::move(token), std::move(*client), timing));
  engine->closing_ = std::move(close_client);
  if (auto healthy = engine->check_health(); !healthy) return std::unexpected(healthy.error());
  // Both tasks hold the engine by reference: it joins them before it goes.
  auto opened = std::make_shared<FirstOpening>();
  auto notices_open = opened->get_future();
  engine->notice_reader_ = start_notice_stream(*engine, opened);
  if (auto notices = notices_open.get(); !notices) return std::unexpected(notices.error());
  engine->health_monitor_ = start_health_monitor(*engine);
  return engine;
}

}  // namespace vantro::desktop::remote
