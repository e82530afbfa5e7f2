// The updater's check, download and signature check.
#include "updater.hpp"

#include <array>
#include <charconv>
#include <tuple>

#include "http_get.hpp"
#include "minisign.hpp"
#include "vantro/codec/codec.hpp"

#ifndef VANTRO_UPDATE_ENDPOINT
#define VANTRO_UPDATE_ENDPOINT ""
#endif
#ifndef VANTRO_UPDATE_PUBKEY
#define VANTRO_UPDATE_PUBKEY ""
#endif

namespace vantro::desktop {

// The service's answer.
struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};
constexpr auto describe(codec::tag_t<UpdateManifest>) {
  using namespace codec;
  using M = UpdateManifest;
  return record<M>("UpdateManifest", required("version", &M::version), nullable("notes", &M::notes),
                   nullable("pub_date", &M::pub_date), required("url", &M::url), required("signature", &M::signature));
}

namespace {

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr std::uint64_t kMaxUpdateBytes = 1ull << 30;

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

struct Version {
  std::array<std::uint64_t, 3> core{};
  std::string pre;  // empty: a release
};

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version out;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    out.pre = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
    if (out.pre.empty()) return std::nullopt;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const auto end = i < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, out.core[i]);
    if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
    text.remove_prefix(i < 2 ? end + 1 : end);
  }
  return out;
}

bool digits(std::string_view text, std::size_t at, std::size_t count) {
  if (text.size() < at + count) return false;
  for (std::size_t i = at; i < at + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

std::optional<std::string> http_status_failure(long status) {
  if (status >= 200 && status < 300) return std::nullopt;
  return "HTTP " + std::to_string(status);
}

}  // namespace

UpdaterSettings build_updater_settings() { return UpdaterSettings{VANTRO_UPDATE_ENDPOINT, VANTRO_UPDATE_PUBKEY}; }

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  if (!a || !b) return false;
  if (a->core != b->core) return a->core > b->core;
  if (a->pre.empty() || b->pre.empty()) return a->pre.empty() && !b->pre.empty();
  return a->pre > b->pre;
}

std::optional<std::string> render_update_date(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (t.size() < 20 || !digits(t, 0, 4) || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' || !digits(t, 8, 2) ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2) || t[13] != ':' || !digits(t, 14, 2) ||
      t[16] != ':' || !digits(t, 17, 2)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::string fraction;
  if (at < t.size() && t[at] == '.') {
    ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction.push_back(t[at++]);
    if (fraction.empty()) return std::nullopt;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  std::string offset;
  const auto zone = t.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = "+00:00:00";
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
             digits(zone, 4, 2)) {
    offset = std::string(zone) + ":00";
  } else {
    return std::nullopt;
  }
  const int hour = (t[11] - '0') * 10 + (t[12] - '0');
  return std::string(t.substr(0, 10)) + " " + std::to_string(hour) + std::string(t.substr(13, 6)) + "." + fraction +
         " " + offset;
}

std::expected<Updater, std::string> Updater::build(UpdaterSettings settings, std::string current_version) {
  if (settings.endpoint.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  if (!settings.endpoint.starts_with("https://") && !settings.endpoint.starts_with("http://")) {
    return std::unexpected("the update endpoint is not an http(s) URL: " + settings.endpoint);
  }
  if (settings.public_key.empty()) return std::unexpected(std::string("no update public key is configured"));
  // A key that cannot check anything is refused now rather than after a download.
  if (auto key = check_minisign_public_key(settings.public_key); !key) {
    return std::unexpected(key.error());
  }
  if (!parse_version(current_version)) return std::unexpected("the running version is malformed: " + current_version);
  return Updater(std::move(settings), std::move(current_version));
}

std::expected<std::optional<UpdateInfo>, std::string> Updater::check() const {
  std::string url = settings_.endpoint;
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", kArch);
  replace_all(url, "{{current_version}}", current_version_);
  std::string body;
  auto head = http_get(
      url, HttpGetOptions{.total_limit = std::chrono::seconds(30), .max_bytes = kMaxManifestBytes},
      [](const HttpHead& h) -> std::optional<std::string> {
        if (h.status == 200 || h.status == 204) return std::nullopt;
        return "HTTP " + std::to_string(h.status);
      },
      [&](std::string_view piece) -> std::optional<std::string> {
        body.append(piece);
        return std::nullopt;
      });
  if (!head) return std::unexpected(head.error());
  if (head->status == 204) return std::nullopt;
  auto manifest = codec::read_json<UpdateManifest>(body);
  if (!manifest) return std::unexpected("the update service's answer is unreadable: " + manifest.error().message());
  if (!parse_version(manifest->version)) {
    return std::unexpected("the update service announced a malformed version: " + manifest->version);
  }
  if (!is_newer_version(manifest->version, current_version_)) return std::nullopt;
  UpdateInfo info{current_version_, manifest->version, std::nullopt,
                  manifest->notes,  manifest->url,     manifest->signature};
  if (manifest->pub_date) {
    info.date = render_update_date(*manifest->pub_date);
    if (!info.date) return std::unexpected("the update service announced a malformed date: " + *manifest->pub_date);
  }
  return info;
}

std::expected<std::string, std::string> Updater::download(
    const UpdateInfo& update, const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_piece,
    const std::function<void()>& on_finished) const {
  std::string bytes;
  std::optional<std::uint64_t> announced;
  auto head = http_get(
      update.url, HttpGetOptions{.max_bytes = kMaxUpdateBytes},
      [&](const HttpHead& h) {
        announced = h.content_length;
        return http_status_failure(h.status);
      },
      [&](std::string_view piece) -> std::optional<std::string> {
        bytes.append(piece);
        on_piece(piece.size(), announced);
        return std::nullopt;
      });
  if (!head) return std::unexpected(head.error());
  on_finished();
  return bytes;
}

std::expected<void, std::string> Updater::verify(const UpdateInfo& update, std::string_view bytes) const {
  return verify_minisign(settings_.public_key, update.signature, bytes);
}

}  // namespace vantro::desktop
