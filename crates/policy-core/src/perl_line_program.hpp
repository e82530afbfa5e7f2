#pragma once
// perl's line loop with a short program, `perl -F, -lane 'print $F[1] if $F[3] < 0' FILES`: read against an
// allow-list of prints, fields, comparisons and pure built-ins (perl_line_program.cpp).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "perl_substitution.hpp"

namespace vantro::policy_core {

// The index of the first file among the words after `perl`, when they are only the loop's switches (-n -p -a -l
// -w -0 -F), -e programs that only compute and print, and files perl opens for reading by name.
std::optional<std::size_t> perl_line_program(const std::vector<std::string>& words);

// The same, for a form's words.
bool perl_line_program_words(std::span<const std::string> words);

// The substitution the words make, or else the files such a program only reads (an edit not in place).
std::optional<PerlEdit> perl_edit_or_reads(const std::vector<std::string>& words);

// Whether `code` calls nothing but the listed built-ins, names no special variable but the line's own, and
// interpolates no expression.
bool plain_perl_program(std::string_view code);

}  // namespace vantro::policy_core
