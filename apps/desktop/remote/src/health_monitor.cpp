// The health monitor's thread and the device check.
#include "health_monitor.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine_access.hpp"
#include "limits.hpp"
#include "replies.hpp"

namespace vantro::desktop::remote {
namespace {

constexpr std::chrono::seconds kDeviceCheckLimit{15};

// One look: the health first, then, with a token, whether the daemon still takes it.
void look(RemoteEngine& engine) {
  if (auto healthy = engine.check_health(); !healthy) {
    engine.mark_unreachable(healthy.error());
    return;
  }
  const auto& token = RemoteEngine::Private::token(engine);
  // A loopback daemon used without a token has no device to check; its health is enough.
  if (!token) {
    engine.mark_reachable();
    return;
  }
  auto device = check_device(RemoteEngine::Private::client(engine), engine.base_url(), token);
  if (device && *device == DeviceCheck::accepted) {
    engine.mark_reachable();
  } else {
    engine.mark_unreachable(std::string(kTokenRefused));
  }
}

}  // namespace

std::expected<DeviceCheck, std::string> check_device(const HttpClient& client, const std::string& base_url,
                                                     const std::optional<std::string>& token) {
  HttpRequest request;
  request.url = base_url + "/api/devices";
  request.headers = auth_headers(token);
  request.timeout = kDeviceCheckLimit;
  auto response = client.send(request);
  if (!response) return std::unexpected("验证 daemon 凭据失败：" + response.error().text);
  if (response->status == 401 || response->status == 403) return DeviceCheck::refused;
  if (response->status >= 200 && response->status <= 299) return DeviceCheck::accepted;
  return std::unexpected("验证 daemon 凭据返回 HTTP " + status_text(response->status));
}

std::jthread start_health_monitor(RemoteEngine& engine) {
  return std::jthread([&engine](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        const auto period = RemoteEngine::Private::timing(engine).health_period;
        if (wake.wait_for(lock, stop, period, [] { return false; }) || stop.stop_requested()) return;
      }
      look(engine);
    }
  });
}

}  // namespace vantro::desktop::remote
