#pragma once
// The fixed texts of read errors and their builders, shared by the readers; kept apart from
// RecordReadError so that a new text rebuilds only the sources that read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantro::codec {
namespace msg {

// Syntax texts of the JSON text reader.
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(uint64_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// A mapping that names one key twice (YAML forbids it; a later entry would silently replace the first).
std::string duplicate_entry(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);

// Found-value texts.
std::string found_bool(bool v);
std::string found_unsigned(uint64_t v);
std::string found_signed(int64_t v);
std::string found_float(double v);
std::string found_char(char32_t c);
std::string found_string(std::string_view s);

// "struct X with N elements" / "with 1 element"; "N elements in sequence".
std::string with_elements(std::string_view expecting, std::size_t n);
std::string elements_in_sequence(std::size_t n);

}  // namespace msg
}  // namespace vantro::codec
