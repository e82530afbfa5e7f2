#include "detached_request.hpp"

#include <atomic>
#include <system_error>
#include <thread>

#include "limits.hpp"

namespace vantro::database {
namespace {

std::atomic<int>& out() {
  static std::atomic<int> count{0};
  return count;
}

}  // namespace

bool send_detached(std::function<void()> request) {
  if (out().fetch_add(1) >= kMaxDetachedRequests) {
    out().fetch_sub(1);
    return false;
  }
  try {
    std::thread([request = std::move(request)] {
      request();
      out().fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    out().fetch_sub(1);
    return false;
  }
  return true;
}

}  // namespace vantro::database
