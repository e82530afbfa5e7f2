// Transport over libcurl. Each transfer drives a multi handle of its own from the thread that reads
// it, so a body is only fetched as fast as its consumer pulls; connections, DNS and TLS sessions
// are shared between transfers through one share handle. A finished transfer leaves its easy and
// multi handles to the next one: a client's requests, one after another, use one pair.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/llm/transport.hpp"
#include "limits.hpp"

namespace vantro::llm {
namespace {

using Clock = std::chrono::steady_clock;

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Only addresses that cannot leave the machine: a name like "127.example.com" resolves anywhere.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;  // libcurl resolves it to loopback without asking DNS
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr v6{};
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  const std::string text(host);
  in_addr v4{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// An address literal of a private network: 10/8, 172.16/12, 192.168/16, link-local 169.254/16, and IPv6
// unique-local fc00::/7 and link-local fe80::/10. A name is never one: it may resolve anywhere.
bool is_private_network_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr v6{};
    if (inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return false;
    return (v6.s6_addr[0] & 0xFE) == 0xFC || IN6_IS_ADDR_LINKLOCAL(&v6);
  }
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
  const std::uint32_t a = ntohl(v4.s_addr);
  return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 || (a >> 16) == 0xA9FE;
}

class Share {
 public:
  Share() : handle_(curl_share_init()) {
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Share() { curl_share_cleanup(handle_); }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* get() const { return handle_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
  }
  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* handle_;
  std::array<std::mutex, kLocks> locks_;
};

// Idle easy and multi handles of finished transfers, taken again by later ones.
class HandlePool {
 public:
  struct Pair {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };

  explicit HandlePool(std::shared_ptr<Share> share) : share_(std::move(share)) {}
  ~HandlePool() {
    for (const Pair& pair : idle_) discard(pair);
  }
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  CURLSH* share() const { return share_->get(); }

  Pair take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        const Pair pair = idle_.back();
        idle_.pop_back();
        return pair;
      }
    }
    return Pair{curl_easy_init(), curl_multi_init()};
  }

  // The easy handle must be out of the multi handle. Its options are cleared; what it learnt
  // (connections, DNS, TLS sessions) stays in the share.
  void give_back(Pair pair) {
    curl_easy_reset(pair.easy);
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(pair);
      return;
    }
    discard(pair);
  }

  static void discard(const Pair& pair) {
    curl_easy_cleanup(pair.easy);
    curl_multi_cleanup(pair.multi);
  }

 private:
  // More idle pairs than concurrent calls are never needed; beyond a few they only hold sockets.
  static constexpr std::size_t kMaxIdle = 4;
  std::shared_ptr<Share> share_;
  std::mutex mutex_;
  std::vector<Pair> idle_;
};

enum class Halt { None, Cancelled, Idle, Capped };

class Transfer {
 public:
  Transfer(std::shared_ptr<HandlePool> pool, const TransportLimits& limits, std::stop_token stop)
      : pool_(std::move(pool)), limits_(limits), stop_(std::move(stop)) {
    const HandlePool::Pair pair = pool_->take();
    easy_ = pair.easy;
    multi_ = pair.multi;
    errbuf_[0] = 0;
    curl_easy_setopt(easy_, CURLOPT_SHARE, pool_->share());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_.data());
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kUploadBufferBytes));
    wake_.emplace(stop_, Wake{multi_});
  }

  // Removing the easy handle closes a connection left in the middle of a body; the handles go back to
  // the pool either way, unless the multi handle failed.
  ~Transfer() {
    wake_.reset();
    const bool removed = !added_ || curl_multi_remove_handle(multi_, easy_) == CURLM_OK;
    if (removed && !multi_failed_) pool_->give_back({easy_, multi_});
    else HandlePool::discard({easy_, multi_});
    curl_slist_free_all(header_list_);
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  void set_headers(curl_slist* list) {
    header_list_ = list;
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  }
  // A held body is read out by libcurl, which then goes only as far as the head until the body is let go.
  void keep_body(std::string body, bool held) {
    body_ = std::move(body);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    if (!held) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
      return;
    }
    body_held_ = true;
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    curl_easy_setopt(easy_, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
    curl_easy_setopt(easy_, CURLOPT_SEEKDATA, this);
  }
  void start() {
    curl_multi_add_handle(multi_, easy_);
    added_ = true;
  }
  bool body_waits() const { return body_paused_; }
  void let_body_go() {
    body_held_ = false;
    if (std::exchange(body_paused_, false)) curl_easy_pause(easy_, CURLPAUSE_CONT);
  }

  // Runs the transfer until `ready()` holds or the transfer ends (finished, failed or halted).
  template <class Ready>
  void drive(Ready ready) {
    last_activity_ = Clock::now();
    while (!finished_ && !ready()) {
      perform();
      if (finished_ || ready()) break;
      if (stop_.stop_requested()) {
        halt(Halt::Cancelled);
        break;
      }
      const auto idle_for = Clock::now() - last_activity_;
      if (idle_for >= limits_.idle) {
        halt(Halt::Idle);
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.idle - idle_for);
      const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, 1000));
      curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
  }

  // One step of the transfer that never waits: takes in what the socket already holds.
  void perform() {
    if (finished_) return;
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) {
      multi_failed_ = true;
      finish(CURLE_FAILED_INIT, curl_multi_strerror(mc));
      return;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued))
      if (msg->msg == CURLMSG_DONE) finish(msg->data.result, nullptr);
  }

  bool stop_requested() const { return stop_.stop_requested(); }
  bool head_done() const { return head_done_; }
  long status() const { return status_; }
  bool finished() const { return finished_; }
  Halt halted() const { return halt_; }
  CURLcode result() const { return result_; }
  const HeaderList& headers() const { return headers_; }
  std::string take_pending() { return std::exchange(pending_, std::string()); }
  bool has_pending() const { return !pending_.empty(); }
  // Most bytes a success body may bring; the failure body cap is the transport's error limit.
  void cap_success_body(std::size_t cap) { success_cap_ = cap; }
  bool capped() const { return halt_ == Halt::Capped; }

  std::string error_text() const {
    if (errbuf_[0] != 0) return errbuf_.data();
    if (!extra_error_.empty()) return extra_error_;
    return curl_easy_strerror(result_);
  }
  bool timed_out() const { return result_ == CURLE_OPERATION_TIMEDOUT; }
  std::chrono::milliseconds idle_limit() const { return limits_.idle; }

 private:
  struct Wake {
    CURLM* multi;
    void operator()() const noexcept { curl_multi_wakeup(multi); }
  };

  void finish(CURLcode code, const char* text) {
    finished_ = true;
    result_ = code;
    if (text != nullptr) extra_error_ = text;
    if (code == CURLE_WRITE_ERROR && halt_ == Halt::Capped) result_ = CURLE_OK;
    if (code == CURLE_ABORTED_BY_CALLBACK && stop_.stop_requested()) halt_ = Halt::Cancelled;
  }

  void halt(Halt why) {
    halt_ = why;
    finished_ = true;
    result_ = CURLE_ABORTED_BY_CALLBACK;
  }

  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    self->last_activity_ = Clock::now();
    const std::size_t room = self->cap_ - std::min(self->cap_, self->received_);
    if (n > room) {
      self->pending_.append(data, room);
      self->received_ += room;
      self->halt_ = Halt::Capped;
      return 0;  // ends the transfer; the capped body counts as complete
    }
    self->pending_.append(data, n);
    self->received_ += n;
    return n;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    self->last_activity_ = Clock::now();
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      self->headers_.clear();
      return n;
    }
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {
        self->status_ = code;
        self->head_done_ = true;
        // Chosen here: curl may deliver body bytes in the same step that completed the head.
        self->cap_ = (code >= 200 && code <= 299) ? self->success_cap_ : self->limits_.error_body;
      }
      return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view value = common::trim_ascii_white_space(line.substr(colon + 1));
    const bool visible = std::all_of(value.begin(), value.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return c == '\t' || (u >= 0x20 && u <= 0x7E);
    });
    self->headers_.emplace_back(std::string(line.substr(0, colon)), visible ? std::string(value) : std::string());
    return n;
  }

  static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->body_held_) {
      self->body_paused_ = true;
      return CURL_READFUNC_PAUSE;
    }
    const std::size_t n = std::min(size * count, self->body_.size() - self->body_sent_);
    std::copy_n(self->body_.data() + self->body_sent_, n, buffer);
    self->body_sent_ += n;
    return n;
  }

  // A reused connection found dead is tried again on a new one, from the body's start.
  static int on_seek(void* self_ptr, curl_off_t offset, int origin) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > self->body_.size())
      return CURL_SEEKFUNC_CANTSEEK;
    self->body_sent_ = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  // A request body the server is still taking keeps the call alive: the wait for its answer starts when the
  // last byte has gone out, so a large body over a slow link is not cut as a silent server.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (sent > self->sent_) {
      self->sent_ = sent;
      self->last_activity_ = Clock::now();
    }
    return self->stop_.stop_requested() ? 1 : 0;
  }

  std::shared_ptr<HandlePool> pool_;
  TransportLimits limits_;
  std::stop_token stop_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  bool added_ = false;
  bool multi_failed_ = false;
  std::string body_;
  std::size_t body_sent_ = 0;
  bool body_held_ = false;
  bool body_paused_ = false;
  std::array<char, CURL_ERROR_SIZE> errbuf_{};
  std::string extra_error_;
  std::optional<std::stop_callback<Wake>> wake_;

  HeaderList headers_;
  long status_ = 0;
  bool head_done_ = false;
  std::string pending_;
  std::size_t received_ = 0;
  std::size_t cap_ = static_cast<std::size_t>(-1);
  std::size_t success_cap_ = static_cast<std::size_t>(-1);
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  Halt halt_ = Halt::None;
  Clock::time_point last_activity_ = Clock::now();
  curl_off_t sent_ = 0;
};

std::string ms_text(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

// libcurl refused the response head as too large: one header line over its buffer ("out of memory"
// in 7.x, "too large" in 8.x) or all of them over its total limit. The server answered; asking
// again gets the same head.
bool head_over_limit(const Transfer& t) {
  constexpr int kTooLarge = 100;  // CURLE_TOO_LARGE, named from libcurl 8.6 on
  if (t.result() == CURLE_OUT_OF_MEMORY || static_cast<int>(t.result()) == kTooLarge) return true;
  return t.error_text().starts_with("Too large response headers");
}

// Failure before a response head: a connection problem, retryable, unless cancelled or the head
// was refused for its size.
LlmError handshake_error(const Transfer& t, bool timeout_prefix) {
  if (t.halted() == Halt::Cancelled) return LlmError::aborted();
  if (head_over_limit(t)) return LlmError::server("response headers too large: " + t.error_text());
  if (t.halted() == Halt::Idle)
    return LlmError::network("timeout: no response within " + ms_text(t.idle_limit()), true);
  if (t.result() == CURLE_OK) return LlmError::network("connection closed before a response", true);
  std::string text = t.error_text();
  if (timeout_prefix && t.timed_out()) text = "timeout: " + text;
  return LlmError::network(std::move(text), true);
}

class CurlBodyStream final : public ByteStream {
 public:
  explicit CurlBodyStream(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

  bool at_hand() override {
    if (ended_ || transfer_->has_pending() || transfer_->finished()) return true;
    transfer_->perform();
    return transfer_->has_pending() || transfer_->finished();
  }

  std::optional<std::expected<std::string, LlmError>> next() override {
    if (ended_) return std::nullopt;
    if (!transfer_->has_pending() && !transfer_->finished())
      transfer_->drive([this] { return transfer_->has_pending(); });
    if (transfer_->has_pending()) return transfer_->take_pending();
    ended_ = true;
    switch (transfer_->halted()) {
      case Halt::Cancelled: return std::unexpected(LlmError::aborted());
      case Halt::Idle:
        // A started answer is never retried, whatever its kind.
        return std::unexpected(
            LlmError::network("stream error: timeout: no data for " + ms_text(transfer_->idle_limit()), false));
      default: break;
    }
    if (transfer_->result() != CURLE_OK)
      return std::unexpected(LlmError::server("stream error: " + transfer_->error_text()));
    return std::nullopt;
  }

 private:
  std::unique_ptr<Transfer> transfer_;
  bool ended_ = false;
};

// Reads the rest of a failed answer's body (capped); a read failure gives the empty text.
std::string read_error_body(Transfer& t) {
  t.drive([] { return false; });
  if (t.halted() == Halt::Cancelled || t.halted() == Halt::Idle) return {};
  if (!t.capped() && t.result() != CURLE_OK) return {};
  return common::utf8_lossy(t.take_pending());
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::expected<UrlParts, LlmError> url_parts(const std::string& text) {
  CURLU* url = curl_url();
  const CURLUcode rc = curl_url_set(url, CURLUPART_URL, text.c_str(), 0);
  UrlParts parts;
  if (rc == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
      parts.scheme = common::ascii_lower(part);
      curl_free(part);
    }
    part = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      parts.host = common::ascii_lower(part);
      curl_free(part);
    }
  }
  curl_url_cleanup(url);
  if (rc != CURLUE_OK)
    return std::unexpected(LlmError::bad_request(std::string("invalid URL: ") + curl_url_strerror(rc)));
  return parts;
}

std::optional<LlmError> check_request(const HttpRequest& request, const UrlParts& parts) {
  const std::string& scheme = parts.scheme;
  if (scheme != "http" && scheme != "https") return LlmError::bad_request("invalid URL: unsupported scheme " + scheme);
  for (const auto& [name, value] : request.headers) {
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
      return LlmError::bad_request("invalid header name");
    const bool control = std::any_of(value.begin(), value.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && c != '\t') || u == 0x7F;
    });
    // The value may be a credential: name the header, never echo the value.
    if (control) return LlmError::bad_request("control character in the value of header " + name);
  }
  if (request.carries_credential && scheme == "http" && !is_loopback_host(parts.host)) {
    const bool private_host = is_private_network_host(parts.host);
    if (private_host && request.plain_http_private_network) return std::nullopt;
    // Say how to allow it only where allowing it is possible.
    return LlmError::bad_request(
        "refusing to send a credential over plain HTTP to " + parts.host +
        (private_host ? " (a private-network address: set plain_http_private_network: true in the provider's entry "
                        "to allow it)"
                      : ""));
  }
  return std::nullopt;
}

class CurlTransport final : public Transport {
 public:
  // libcurl is first touched by the first transfer: a transport made during start-up does not wait for the
  // library, which loads beside it.
  explicit CurlTransport(TransportLimits limits) : limits_(limits) {}

  std::expected<ByteStreamPtr, LlmError> post_stream(HttpRequest request, std::stop_token stop) override {
    std::string scheme;
    if (auto bad = validate(request, scheme)) return std::unexpected(std::move(*bad));
    if (stop.stop_requested()) return std::unexpected(LlmError::aborted());
    auto transfer = std::make_unique<Transfer>(pool(), limits_, std::move(stop));
    CURL* easy = transfer->easy();
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
      // curl drops "Name:" with nothing after it; "Name;" sends an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    list = curl_slist_append(list, "Expect:");
    transfer->set_headers(list);
    // While the gate waits, the head goes out on a pooled connection; only the body waits for the gate, so
    // a refusal or a cancel meanwhile leaves the server half a request, which it never answers. Only over
    // plain HTTP, which libcurl speaks as 1.1: its HTTP/2 stalls a body read out past the first window. With
    // no body, the head is the whole request.
    const bool held = request.send_gate && !request.send_gate->passed() && scheme == "http" && !request.body.empty();
    transfer->keep_body(std::move(request.body), held);
    if (held) {
      transfer->start();
      transfer->drive([&] { return transfer->body_waits() || transfer->head_done(); });
    }
    if (!pass_gate(request.send_gate) || transfer->stop_requested()) return std::unexpected(LlmError::aborted());
    if (!held) transfer->start();
    transfer->let_body_go();
    transfer->drive([&] { return transfer->head_done(); });
    if (!transfer->head_done()) return std::unexpected(handshake_error(*transfer, true));
    const long status = transfer->status();
    if (status >= 200 && status <= 299) return std::make_unique<CurlBodyStream>(std::move(transfer));
    const ResponseHeaderInfo info = response_header_info(transfer->headers());
    const std::string body = read_error_body(*transfer);
    if (transfer->halted() == Halt::Cancelled) return std::unexpected(LlmError::aborted());
    return std::unexpected(LlmError::from_http(static_cast<std::uint16_t>(status), body, info));
  }

  std::expected<std::string, LlmError> get(std::string_view url, std::stop_token stop) override {
    HttpRequest request;
    request.url = std::string(url);
    if (auto bad = validate_request(request)) return std::unexpected(std::move(*bad));
    if (stop.stop_requested()) return std::unexpected(LlmError::aborted());
    Transfer transfer(pool(), limits_, std::move(stop));
    curl_easy_setopt(transfer.easy(), CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(transfer.easy(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(transfer.easy(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.get_total.count()));
    transfer.cap_success_body(limits_.get_body + 1);
    transfer.start();
    transfer.drive([&] { return transfer.head_done(); });
    if (!transfer.head_done()) return std::unexpected(handshake_error(transfer, false));
    const long status = transfer.status();
    if (status < 200 || status > 299) {
      const std::string body = read_error_body(transfer);
      if (transfer.halted() == Halt::Cancelled) return std::unexpected(LlmError::aborted());
      return std::unexpected(LlmError::from_http(static_cast<std::uint16_t>(status), body, {}));
    }
    transfer.drive([] { return false; });
    if (transfer.halted() == Halt::Cancelled) return std::unexpected(LlmError::aborted());
    if (transfer.halted() == Halt::Capped)
      return std::unexpected(
          LlmError::server("response body larger than " + std::to_string(limits_.get_body) + " bytes"));
    if (transfer.halted() == Halt::Idle)
      return std::unexpected(LlmError::network("timeout: no data for " + ms_text(limits_.idle), true));
    if (transfer.result() != CURLE_OK) return std::unexpected(LlmError::network(transfer.error_text(), true));
    return transfer.take_pending();
  }

 private:
  // A client posts to the same endpoint every round: its URL is taken apart once.
  std::optional<LlmError> validate(const HttpRequest& request, std::string& scheme) {
    std::unique_lock lock(url_mutex_);
    if (parsed_url_ != request.url) {
      lock.unlock();
      auto parts = url_parts(request.url);
      if (!parts) return std::move(parts.error());
      lock.lock();
      parsed_url_ = request.url;
      parsed_ = std::move(*parts);
    }
    const UrlParts parts = parsed_;
    lock.unlock();
    scheme = parts.scheme;
    return check_request(request, parts);
  }

  const std::shared_ptr<HandlePool>& pool() {
    std::call_once(pool_once_, [this] { pool_ = std::make_shared<HandlePool>(std::make_shared<Share>()); });
    return pool_;
  }

  TransportLimits limits_;
  std::mutex url_mutex_;
  std::optional<std::string> parsed_url_;  // the last URL that parsed, and its parts
  UrlParts parsed_;
  std::once_flag pool_once_;
  std::shared_ptr<HandlePool> pool_;
};

}  // namespace

std::optional<LlmError> validate_request(const HttpRequest& request) {
  auto parts = url_parts(request.url);
  if (!parts) return std::move(parts.error());
  return check_request(request, *parts);
}

std::shared_ptr<Transport> make_curl_transport(TransportLimits limits) {
  return std::make_shared<CurlTransport>(limits);
}

}  // namespace vantro::llm
