// The refused address blocks. Beyond loopback, private and link-local networks, every IANA special-purpose
// block that is not globally reachable is refused, and multicast too: none of them is a web page.

#include "vantro/web_tools/address_class.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace vantro::web_tools {
namespace {

constexpr std::string_view kLoopback = "a loopback address";
constexpr std::string_view kPrivate = "a private address";
constexpr std::string_view kLinkLocal = "a link-local address";
constexpr std::string_view kCarrierNat = "a carrier-NAT address";
constexpr std::string_view kUnroutable = "not a routable address";
constexpr std::string_view kUniqueLocal = "a unique-local address";
constexpr std::string_view kSiteLocal = "a site-local address";
constexpr std::string_view kMulticast = "a multicast address";
constexpr std::string_view kReserved = "a reserved address";

struct Block4 {
  std::uint32_t base;
  int bits;
  std::string_view klass;
};

constexpr std::uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr Block4 kBlocks4[] = {
    {ip4(127, 0, 0, 0), 8, kLoopback},     {ip4(10, 0, 0, 0), 8, kPrivate},
    {ip4(172, 16, 0, 0), 12, kPrivate},    {ip4(192, 168, 0, 0), 16, kPrivate},
    {ip4(169, 254, 0, 0), 16, kLinkLocal}, {ip4(100, 64, 0, 0), 10, kCarrierNat},
    {ip4(0, 0, 0, 0), 8, kUnroutable},     {ip4(255, 255, 255, 255), 32, kUnroutable},
    {ip4(224, 0, 0, 0), 4, kMulticast},    {ip4(240, 0, 0, 0), 4, kReserved},
    {ip4(192, 0, 0, 0), 24, kReserved},    {ip4(192, 0, 2, 0), 24, kReserved},
    {ip4(192, 88, 99, 0), 24, kReserved},  {ip4(198, 18, 0, 0), 15, kReserved},
    {ip4(198, 51, 100, 0), 24, kReserved}, {ip4(203, 0, 113, 0), 24, kReserved},
};

std::optional<std::string_view> classify_v4(std::uint32_t a) {
  for (const Block4& b : kBlocks4) {
    const std::uint32_t mask = b.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - b.bits);
    if ((a & mask) == b.base) return b.klass;
  }
  return std::nullopt;
}

std::uint32_t v4_at(const std::array<std::uint8_t, 16>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bool zero_bytes(const std::array<std::uint8_t, 16>& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (b[i] != 0) return false;
  return true;
}

// The IPv4 address an IPv6 form carries, if it carries one.
std::optional<std::uint32_t> embedded_v4(const std::array<std::uint8_t, 16>& b) {
  const bool ffff = b[10] == 0xff && b[11] == 0xff;
  if (zero_bytes(b, 0, 10) && ffff) return v4_at(b, 12);  // ::ffff:a.b.c.d
  if (zero_bytes(b, 0, 8) && b[8] == 0xff && b[9] == 0xff && zero_bytes(b, 10, 12))
    return v4_at(b, 12);                          // ::ffff:0:a.b.c.d
  if (zero_bytes(b, 0, 12)) return v4_at(b, 12);  // ::a.b.c.d
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zero_bytes(b, 4, 12))
    return v4_at(b, 12);                                 // 64:ff9b::a.b.c.d
  if (b[0] == 0x20 && b[1] == 0x02) return v4_at(b, 2);  // 2002:aabb:ccdd::
  return std::nullopt;
}

std::optional<std::string_view> classify_v6(const std::array<std::uint8_t, 16>& b) {
  if (zero_bytes(b, 0, 15) && b[15] <= 1) return b[15] == 1 ? kLoopback : kUnroutable;
  if (auto v4 = embedded_v4(b)) return classify_v4(*v4);
  if ((b[0] & 0xfe) == 0xfc) return kUniqueLocal;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return kLinkLocal;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return kSiteLocal;
  if (b[0] == 0xff) return kMulticast;
  // 100::/64 discard, 2001::/23 protocol assignments (Teredo among them), 2001:db8::/32, 64:ff9b:1::/48.
  if (b[0] == 0x01 && b[1] == 0x00 && zero_bytes(b, 2, 8)) return kReserved;
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02) return kReserved;
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return kReserved;
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0x00 && b[5] == 0x01) return kReserved;
  return std::nullopt;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  const std::string s(text);
  IpAddress out;
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    std::memcpy(out.bytes.data(), &a4, 4);
    return out;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    out.v6 = true;
    std::memcpy(out.bytes.data(), &a6, 16);
    return out;
  }
  return std::nullopt;
}

IpAddress IpAddress::v4(std::uint32_t host_order) {
  IpAddress out;
  out.bytes[0] = static_cast<std::uint8_t>(host_order >> 24);
  out.bytes[1] = static_cast<std::uint8_t>(host_order >> 16);
  out.bytes[2] = static_cast<std::uint8_t>(host_order >> 8);
  out.bytes[3] = static_cast<std::uint8_t>(host_order);
  return out;
}

std::optional<IpAddress> IpAddress::of(const sockaddr* address) {
  IpAddress ip;
  if (address->sa_family == AF_INET) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return ip;
  }
  if (address->sa_family == AF_INET6) {
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<std::string_view> classify_address(const IpAddress& address) {
  if (!address.v6) return classify_v4(v4_at(address.bytes, 0));
  return classify_v6(address.bytes);
}

}  // namespace vantro::web_tools
