#pragma once
// The two update commands over the updater: the check's reply, and the install that reports its download
// on a page channel, checks the signature and then shows the downloaded file (this platform's installer
// step). One install runs at a time.

#include <cstdint>
#include <expected>
#include <string>

namespace vantro::desktop {

struct AppState;
class Shell;

// {"currentVersion":…,"available":…,"update":{…}|null}, or the error text.
[[nodiscard]] std::expected<std::string, std::string> desktop_update_check(const AppState& state);

// Sends {"event":"Started","data":{"contentLength":…}}, {"event":"Progress","data":{…}} per piece and
// {"event":"Finished"} on `channel`; fails with the error text.
[[nodiscard]] std::expected<void, std::string> desktop_update_install(AppState& state, Shell& shell,
                                                                      std::uint64_t channel);

}  // namespace vantro::desktop
