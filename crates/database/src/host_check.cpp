// The host field of a database connection: what the URL Standard's host parser for special schemes
// accepts (a domain after IDNA, an IPv4 address in any of its forms, a bracketed IPv6 address), plus a
// bare IPv6 literal.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <unicode/uidna.h>

#include <optional>
#include <string>
#include <vector>

#include "guards.hpp"
#include "vantro/common/hex.hpp"

namespace vantro::database {
namespace {

bool is_forbidden_domain_char(unsigned char c) {
  static constexpr std::string_view kForbidden = " #/:<>?@[\\]^|%";
  return c <= 0x20 || c == 0x7f || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool parse_ipv6(std::string_view text) {
  in6_addr addr{};
  return inet_pton(AF_INET6, std::string(text).c_str(), &addr) == 1;
}

// One part of the URL Standard's IPv4 form: decimal, 0x-hex or 0-octal.
bool parse_ipv4_number(std::string_view part, std::uint64_t& out) {
  if (part.empty()) return false;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  out = 0;
  for (char c : part) {
    const int digit = common::hex_digit_value(c);
    if (digit < 0 || digit >= base) return false;
    out = out * base + digit;
    if (out > 0xffffffffULL) return false;
  }
  return true;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  std::uint64_t ignored = 0;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && parse_ipv4_number(last, ignored);
}

// The address an IPv4 host in any of the URL Standard's forms stands for.
std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::uint64_t n = 0;
    if (!parse_ipv4_number(part, n)) return std::nullopt;
    numbers.push_back(n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// UTS #46 ToASCII as the URL Standard runs it: no STD3 rules, no hyphen or length checks.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool is_special_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') return host.size() > 2 && host.back() == ']' && parse_ipv6(host.substr(1, host.size() - 2));
  auto ascii = domain_to_ascii(host);
  if (!ascii || ascii->empty()) return false;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_char(c)) return false;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii).has_value();
  return true;
}

}  // namespace

bool is_address_literal(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 || inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

std::string library_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (parse_ipv6(host)) return std::string(host);
  // The host as the check read it: a client library takes neither a Unicode domain nor "127.1" for an
  // address, and checks a certificate's IP address only against one written out in full.
  auto ascii = domain_to_ascii(host);
  if (!ascii || ascii->empty()) return std::string(host);
  if (!ends_in_number(*ascii)) return *ascii;
  auto address = parse_ipv4(*ascii);
  if (!address) return std::string(host);
  return fmt::format("{}.{}.{}.{}", *address >> 24, (*address >> 16) & 0xff, (*address >> 8) & 0xff, *address & 0xff);
}

std::expected<void, tool_api::ToolError> check_host_field(std::string_view field, std::string_view host) {
  bool trimmed = !host.empty() && static_cast<unsigned char>(host.front()) > 0x20 &&
                 static_cast<unsigned char>(host.back()) > 0x20;
  if (trimmed && (parse_ipv6(host) || is_special_host(host))) return {};
  return std::unexpected(tool_api::ToolError::invalid_arguments(
      fmt::format("{} must be a hostname or IP address without a scheme, port, path, or whitespace", field)));
}

}  // namespace vantro::database
