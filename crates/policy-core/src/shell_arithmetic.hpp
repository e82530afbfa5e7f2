#pragma once
// Arithmetic the shell does itself, $((...)) and ((...)): plain when it can only compute numbers. A name in it
// is evaluated as an expression of its own, so only names known to hold numbers keep it plain.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::policy_core {

// A character arithmetic may hold without expanding or quoting anything.
bool arithmetic_char(char c);
// Digits, operators and names among `numbers`: no expansion, no subscript, no base. A for header's ';' between
// its expressions is taken too.
// With `targets`, a name only assigned ("x=1", not "x+=1" or "x==1") is taken too: its value is never read.
bool plain_arithmetic(std::string_view body, std::span<const std::string> numbers, bool targets = false);
// The body of "((...))", the text a Param part keeps for $((...)) and an arithmetic command's word.
std::optional<std::string_view> arithmetic_body(std::string_view text);
// "{1..5}", "{01..10..2}", "{a..e}": the first and last words of a sequence of plain digits, or every letter of a
// sequence of letters of one case; nothing for any other word.
std::optional<std::vector<std::string>> sequence_ends(std::string_view text);
// The names a for header's first expression assigns: "i" of "i = 0, j=1; ...".
std::vector<std::string> header_assigns(std::string_view body);

}  // namespace vantro::policy_core
