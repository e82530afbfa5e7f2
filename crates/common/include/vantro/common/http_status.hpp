#pragma once
// HTTP status classes that the program's HTTP clients (web_fetch, the marketplace's downloads) act on alike.

namespace vantro::common {

// The statuses whose Location a client follows: 301, 302, 303, 307 and 308 (not 300's choice or 304's cache).
[[nodiscard]] constexpr bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace vantro::common
