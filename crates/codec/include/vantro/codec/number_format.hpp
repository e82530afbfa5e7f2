#pragma once
// Shortest decimal text that reads back to the same value: "0.1", "1.0", "1e21", "5e-324", "-0.0".

#include <string>

namespace vantro::codec {

// Appends the text of a finite value; NaN and the infinities append "null".
void append_double(std::string& out, double v);
void append_float(std::string& out, float v);

}  // namespace vantro::codec
