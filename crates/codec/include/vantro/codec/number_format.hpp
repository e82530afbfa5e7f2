#pragma once
// Shortest decimal text that reads back to the same value: "0.1", "1.0", "1e21", "5e-324", "-0.0".

#include <string>

namespace vantro::codec {

// Appends the text of a finite value; NaN and the infinities append "null".
// `format_double` writes it at `out` (at most kNumberRoom bytes) and returns the end.
inline constexpr int kNumberRoom = 40;
char* format_double(char* out, double v);
void append_double(std::string& out, double v);
void append_float(std::string& out, float v);
// The same shortest digits without exponent form ("100000000000000000000.0", "0.0000001"), as error
// texts show a found value; for finite values only.
void append_double_plain(std::string& out, double v);

}  // namespace vantro::codec
