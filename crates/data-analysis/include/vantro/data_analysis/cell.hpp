#pragma once
// One value of a data table, how a text becomes a typed value, its text form, its numeric reading and
// the one order of values that sorting, grouping and charts share.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::data_analysis {

// A flat record rather than a variant, so that a reused row keeps the capacity of its texts.
struct Cell {
  enum class Kind : unsigned char { Empty, Bool, Number, Text };
  Kind kind = Kind::Empty;
  bool boolean = false;
  double number = 0.0;
  std::string text;

  static Cell empty() { return {}; }
  static Cell of_bool(bool b) { return {Kind::Bool, b, 0.0, {}}; }
  static Cell of_number(double x) { return {Kind::Number, false, x, {}}; }
  static Cell of_text(std::string t) { return {Kind::Text, false, 0.0, std::move(t)}; }

  bool is_empty() const { return kind == Kind::Empty; }
  bool is_text() const { return kind == Kind::Text; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_bool() const { return kind == Kind::Bool; }

  void set_empty() { kind = Kind::Empty; }
  void set_text(std::string_view t) {
    kind = Kind::Text;
    // Appending to the cleared text takes the short road within its capacity; assign does not.
    text.clear();
    text.append(t);
  }
  friend bool operator==(const Cell& a, const Cell& b);
};

using Row = std::vector<Cell>;

// A decimal floating-point number filling the whole text: optional sign, digits with an optional point
// (at least one digit), optional exponent; also inf, infinity and nan in any case. Out-of-range values
// come back infinite (or zero). No trimming: " 5" is not a number.
std::optional<double> parse_decimal(std::string_view text);

// The typed cell of a field: blank is empty, a plain decimal (no leading zero or "+", at most 15
// integer digits, finite) a number, true/false in any case a boolean, anything else the untrimmed text.
Cell cell_from_text(std::string_view text);
// The same into an existing cell, reusing its text's storage.
void assign_cell_from_text(Cell& cell, std::string_view text);

// The text form: "" for empty, "true"/"false", a number's exact integer digits or its shortest decimal
// without exponent ("NaN", "inf", "-inf"), a text unchanged.
std::string cell_text(const Cell& cell);
void append_cell_text(std::string& out, const Cell& cell);

// A finite number, or a text that trimmed parses as a finite decimal; none for anything else.
std::optional<double> numeric_value(const Cell& cell);

// Numbers in IEEE total order when both sides have a numeric reading, else the text forms byte-wise.
std::weak_ordering cell_order(const Cell& a, const Cell& b);

// Byte-wise order of two texts (unsigned bytes, a prefix first).
std::weak_ordering text_order(std::string_view a, std::string_view b);

// The IEEE total order of two doubles (negative zero before zero).
std::weak_ordering number_order(double a, double b);

}  // namespace vantro::data_analysis
