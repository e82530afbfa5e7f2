#pragma once
// Notation normalisation: turns the notation people write (root signs, superscripts, degrees, vulgar
// fractions, |x|, typographic operators, Greek constants, full-width characters, Log[b, x]) into the
// plain text the tokenizer reads, or refuses notation that belongs in the tool's structured fields.

#include <expected>
#include <string>
#include <string_view>

namespace vantro::calculator {

inline constexpr std::size_t MAX_EXPRESSION_CHARS = 4096;

// The whole stage: blank check, length limit, full-width fold, Log brackets, character pass.
[[nodiscard]] std::expected<std::string, std::string> normalize_expression(std::string_view text);

// Log[b, x] becomes log[x,b]; only an unclosed Log group is refused.
[[nodiscard]] std::expected<std::u32string, std::string> rewrite_log_brackets(std::u32string_view text,
                                                                              std::size_t depth);

// The character pass; every character no rule takes is lower-cased.
[[nodiscard]] std::expected<std::u32string, std::string> normalize_notation(std::u32string_view text,
                                                                            std::size_t depth);

// U+3000 becomes a space, U+FF01..U+FF5E their ASCII counterparts.
std::string fold_fullwidth(std::string_view text);

}  // namespace vantro::calculator
