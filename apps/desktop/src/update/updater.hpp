#pragma once
// The desktop's self-updater: asks the update service whether a newer version exists, downloads it with
// progress and checks its minisign signature against the configured key. The service answers 204 (no
// update) or 200 with {"version", "notes"?, "pub_date"? (RFC 3339), "url", "signature"} where the
// signature is the base64 of the .minisig file; a version counts when it is newer than the running one.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vantro/desktop/updater_settings.hpp"

namespace vantro::desktop {

struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::optional<std::string> date{};  // as shown: "2026-01-02 3:04:05.5 +01:00:00"
  std::optional<std::string> body{};
  std::string url;
  std::string signature;
};

class Updater {
 public:
  // Fails when the endpoint is not an http(s) URL or the key is not a minisign public key.
  [[nodiscard]] static std::expected<Updater, std::string> build(UpdaterSettings settings, std::string current_version);

  // Nothing when the service knows no newer version; fails on the network, an HTTP status other than 200
  // and 204, or an answer it cannot read.
  [[nodiscard]] std::expected<std::optional<UpdateInfo>, std::string> check() const;

  // The file's bytes. `on_piece` gets each piece's length and the announced total, `on_finished` runs once
  // the stream ended; fails (before any piece) on a status outside 200..299, or on the network.
  [[nodiscard]] std::expected<std::string, std::string> download(
      const UpdateInfo& update, const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_piece,
      const std::function<void()>& on_finished) const;

  [[nodiscard]] std::expected<void, std::string> verify(const UpdateInfo& update, std::string_view bytes) const;

 private:
  Updater(UpdaterSettings settings, std::string current_version)
      : settings_(std::move(settings)), current_version_(std::move(current_version)) {}
  UpdaterSettings settings_;
  std::string current_version_;
};

// "2026-01-02T03:04:05.5+01:00" as "2026-01-02 3:04:05.5 +01:00:00"; nullopt when it is not RFC 3339.
std::optional<std::string> render_update_date(std::string_view rfc3339);
// Whether `candidate` is a newer semantic version than `current` (a pre-release sorts before its release).
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace vantro::desktop
