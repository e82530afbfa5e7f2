#pragma once
// Which addresses web_fetch may connect to: every address that is not this machine, a private or
// link-local network, or a special-purpose block. IPv6 forms that carry an IPv4 address (mapped,
// compatible, translated, NAT64 and 6to4) are judged by the IPv4 address inside.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace vantro::web_tools {

struct IpAddress {
  bool v6 = false;
  // IPv4 in the first four bytes.
  std::array<std::uint8_t, 16> bytes{};

  // Strict dotted decimal or IPv6 text (no brackets, no zone); nothing for anything else.
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress v4(std::uint32_t host_order);
  // The address of an IPv4 or IPv6 socket address; nothing for any other family.
  static std::optional<IpAddress> of(const sockaddr* address);
  // Dotted decimal, or RFC 5952 for IPv6.
  std::string text() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// The class text of a refused address ("a loopback address", "a private address", ...), or nothing when
// web_fetch may connect to it.
std::optional<std::string_view> classify_address(const IpAddress& address);

}  // namespace vantro::web_tools
