// libcurl under the pinned client: one easy handle per exchange, the connection cache shared through a
// curl share object, and the pin check installed into each new connection's OpenSSL context.
#include "vantro/desktop/remote/http_client.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stop_token>

#include "limits.hpp"
#include "vantro/common/digest.hpp"

namespace vantro::desktop::remote {

struct HttpClient::Pool {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  Pool() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(
        share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* self) {
          static_cast<Pool*>(self)->locks[data].lock();
        });
    curl_share_setopt(
        share, CURLSHOPT_UNLOCKFUNC,
        +[](CURL*, curl_lock_data data, void* self) { static_cast<Pool*>(self)->locks[data].unlock(); });
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Pool() { curl_share_cleanup(share); }
};

namespace {

constexpr long kConnectTimeoutMs = 10'000;

struct PinCheck {
  const std::vector<CertificatePin>* pins = nullptr;
  bool mismatch = false;
};

// Only the leaf's DER digest decides; chain, names and dates play no part.
int verify_leaf(X509_STORE_CTX* store, void* data) {
  auto& check = *static_cast<PinCheck*>(data);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  const int length = leaf ? i2d_X509(leaf, &der) : -1;
  if (length <= 0) {
    check.mismatch = true;
    return 0;
  }
  const CertificatePin digest =
      common::sha256(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  if (std::find(check.pins->begin(), check.pins->end(), digest) != check.pins->end()) return 1;
  check.mismatch = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  std::stop_token closed;
  CURL* curl = nullptr;
  HttpResponse response;
  bool head_done = false;
  bool ended_by_caller = false;
  bool head_late = false;
  bool cancelled = false;
  bool too_large = false;
  bool idle = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_bytes = started;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line != "\r\n" && line != "\n") return size * count;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return size * count;  // an interim response; the real head follows
  t.head_done = true;
  t.last_bytes = std::chrono::steady_clock::now();
  t.response.status = status;
  if (t.request->on_head && !t.request->on_head(status)) {
    t.ended_by_caller = true;
    return 0;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view piece(data, size * count);
  t.last_bytes = std::chrono::steady_clock::now();
  if (!t.request->on_data) {
    if (t.response.body.size() + piece.size() > kMaxReplyBody) {
      t.too_large = true;
      return 0;
    }
    t.response.body.append(piece);
    return piece.size();
  }
  if (!t.request->on_data(piece)) {
    t.ended_by_caller = true;
    return 0;
  }
  return piece.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->stop.stop_requested() || t.closed.stop_requested()) {
    t.cancelled = true;
    return 1;
  }
  if (!t.head_done && t.request->head_timeout.count() > 0 &&
      std::chrono::steady_clock::now() - t.started > t.request->head_timeout) {
    t.head_late = true;
    return 1;
  }
  if (t.head_done && t.request->idle_timeout.count() > 0 &&
      std::chrono::steady_clock::now() - t.last_bytes > t.request->idle_timeout) {
    t.idle = true;
    return 1;
  }
  return 0;
}

// Runs the transfer, woken at once by a stop of the request or a close of the client: a released stream's
// connection then closes at once, not at libcurl's next progress call up to a second later, and its place
// on the daemon is free for the next stream.
CURLcode perform(CURL* curl, Transfer& transfer) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return curl_easy_perform(curl);
  curl_multi_add_handle(multi, curl);
  CURLcode code = CURLE_OK;
  {
    const auto wake = [multi] { curl_multi_wakeup(multi); };
    std::stop_callback on_stop(transfer.request->stop, wake);
    std::stop_callback on_close(transfer.closed, wake);
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        const CURLMsg* done = curl_multi_info_read(multi, &left);
        code = done != nullptr && done->msg == CURLMSG_DONE ? done->data.result : CURLE_OK;
        break;
      }
      if (transfer.request->stop.stop_requested() || transfer.closed.stop_requested()) {
        transfer.cancelled = true;
        code = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return code;
}

// The address, the shared connection cache, and the limits every exchange has.
void set_target(CURL* curl, const HttpRequest& request, CURLSH* share, char* error) {
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, share);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  if (request.timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
}

void set_method_and_body(CURL* curl, const HttpRequest& request) {
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method != "POST" || !request.body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
}

// The caller's headers, without libcurl's own "Expect" and, where no JSON body goes, "Content-Type".
curl_slist* request_headers(const HttpRequest& request) {
  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  headers = curl_slist_append(headers, "Expect:");
  if (!request.body || request.method == "PUT") headers = curl_slist_append(headers, "Content-Type:");
  return headers;
}

// `pin_check`: nullptr for the plain client.
void set_transport(CURL* curl, PinCheck* pin_check) {
  // A plain client serves a loopback daemon only: a proxy would carry the token in clear to its own loopback.
  if (pin_check == nullptr) {
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    return;
  }
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  // The pin replaces the chain check, so the system's CA bundle would never be asked; loading it cost
  // milliseconds of PEM decoding on every new connection.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, pin_check);
  curl_easy_setopt(
      curl, CURLOPT_SSL_CTX_FUNCTION, +[](CURL*, void* context, void* data) -> CURLcode {
        SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(context), verify_leaf, data);
        return CURLE_OK;
      });
}

void set_callbacks(CURL* curl, Transfer& transfer) {
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

// Why a transfer ended without its reply: the client's own reasons first, then libcurl's.
HttpError transfer_failure(const Transfer& transfer, CURLcode code, const char* error, bool pin_mismatch) {
  const HttpRequest& request = *transfer.request;
  HttpError failure;
  failure.responded = transfer.head_done;
  failure.cancelled = transfer.cancelled;
  if (transfer.cancelled) {
    failure.text = "cancelled";
  } else if (transfer.too_large) {
    failure.text = "the reply is larger than " + std::to_string(kMaxReplyBody) + " bytes";
  } else if (transfer.idle) {
    failure.text = "no bytes for " + std::to_string(request.idle_timeout.count()) + " ms";
  } else if (transfer.head_late) {
    failure.text = "no response head within " + std::to_string(request.head_timeout.count() / 1000) + " s";
  } else {
    failure.text = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
  }
  if (pin_mismatch) failure.text = "daemon TLS certificate fingerprint mismatch (" + failure.text + ")";
  return failure;
}

}  // namespace

std::expected<CertificatePin, std::string> parse_certificate_pin(std::string_view text) {
  std::string digits;
  for (const char c : text)
    if (c != ':') digits.push_back(c);
  if (digits.size() != 64) return std::unexpected(std::string("certificate_sha256 必须是 64 位十六进制 SHA-256"));
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  CertificatePin pin{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = value(digits[2 * i]);
    const int low = value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::unexpected(std::string("certificate_sha256 包含非十六进制字符"));
    pin[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return pin;
}

HttpClient::HttpClient(std::vector<CertificatePin> pins) : pins_(std::move(pins)), pool_(std::make_unique<Pool>()) {}
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  if (closed_.stop_requested()) return std::unexpected(HttpError{"cancelled", false, true});
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(HttpError{"libcurl could not create a transfer"});
  Transfer transfer;
  transfer.request = &request;
  transfer.closed = closed_.get_token();
  transfer.curl = curl;
  PinCheck pin_check{&pins_, false};
  char error[CURL_ERROR_SIZE] = {};

  set_target(curl, request, pool_->share, error);
  set_method_and_body(curl, request);
  curl_slist* headers = request_headers(request);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  set_transport(curl, pins_.empty() ? nullptr : &pin_check);
  set_callbacks(curl, transfer);

  const CURLcode code = perform(curl, transfer);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code == CURLE_OK || transfer.ended_by_caller) return std::move(transfer.response);
  return std::unexpected(transfer_failure(transfer, code, error, pin_check.mismatch));
}

std::expected<std::shared_ptr<HttpClient>, std::string> build_daemon_client(std::string_view scheme,
                                                                            const std::vector<std::string>& pins) {
  if (scheme != "https") return std::make_shared<HttpClient>(std::vector<CertificatePin>{});
  if (pins.empty()) return std::unexpected(std::string("HTTPS daemon 必须至少配置一个 certificate_sha256"));
  std::vector<CertificatePin> parsed;
  for (const auto& text : pins) {
    auto pin = parse_certificate_pin(text);
    if (!pin) return std::unexpected(pin.error());
    parsed.push_back(*pin);
  }
  return std::make_shared<HttpClient>(std::move(parsed));
}

std::string status_text(long status) {
  static constexpr struct {
    long code;
    const char* phrase;
  } kPhrases[] = {{100, "Continue"},
                  {101, "Switching Protocols"},
                  {102, "Processing"},
                  {103, "Early Hints"},
                  {200, "OK"},
                  {201, "Created"},
                  {202, "Accepted"},
                  {203, "Non Authoritative Information"},
                  {204, "No Content"},
                  {205, "Reset Content"},
                  {206, "Partial Content"},
                  {207, "Multi-Status"},
                  {208, "Already Reported"},
                  {226, "IM Used"},
                  {300, "Multiple Choices"},
                  {301, "Moved Permanently"},
                  {302, "Found"},
                  {303, "See Other"},
                  {304, "Not Modified"},
                  {305, "Use Proxy"},
                  {307, "Temporary Redirect"},
                  {308, "Permanent Redirect"},
                  {400, "Bad Request"},
                  {401, "Unauthorized"},
                  {402, "Payment Required"},
                  {403, "Forbidden"},
                  {404, "Not Found"},
                  {405, "Method Not Allowed"},
                  {406, "Not Acceptable"},
                  {407, "Proxy Authentication Required"},
                  {408, "Request Timeout"},
                  {409, "Conflict"},
                  {410, "Gone"},
                  {411, "Length Required"},
                  {412, "Precondition Failed"},
                  {413, "Payload Too Large"},
                  {414, "URI Too Long"},
                  {415, "Unsupported Media Type"},
                  {416, "Range Not Satisfiable"},
                  {417, "Expectation Failed"},
                  {418, "I'm a teapot"},
                  {421, "Misdirected Request"},
                  {422, "Unprocessable Entity"},
                  {423, "Locked"},
                  {424, "Failed Dependency"},
                  {426, "Upgrade Required"},
                  {428, "Precondition Required"},
                  {429, "Too Many Requests"},
                  {431, "Request Header Fields Too Large"},
                  {451, "Unavailable For Legal Reasons"},
                  {500, "Internal Server Error"},
                  {501, "Not Implemented"},
                  {502, "Bad Gateway"},
                  {503, "Service Unavailable"},
                  {504, "Gateway Timeout"},
                  {505, "HTTP Version Not Supported"},
                  {506, "Variant Also Negotiates"},
                  {507, "Insufficient Storage"},
                  {508, "Loop Detected"},
                  {510, "Not Extended"},
                  {511, "Network Authentication Required"}};
  for (const auto& entry : kPhrases)
    if (entry.code == status) return std::to_string(status) + " " + entry.phrase;
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace vantro::desktop::remote
