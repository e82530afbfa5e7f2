#pragma once
// The health monitor: a look at the daemon's health and the device's token every health period, which
// marks the engine reachable or not; and the device check that connecting makes too.

#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "vantro/desktop/remote/http_client.hpp"

namespace vantro::desktop::remote {

class RemoteEngine;

enum class DeviceCheck { accepted, refused };

// Whether the daemon takes the token; the text when it could not be asked or answered otherwise.
std::expected<DeviceCheck, std::string> check_device(const HttpClient& client, const std::string& base_url,
                                                     const std::optional<std::string>& token);

// Runs until its stop is requested; it holds the engine by reference, so the engine joins it before it goes.
std::jthread start_health_monitor(RemoteEngine& engine);

}  // namespace vantro::desktop::remote
