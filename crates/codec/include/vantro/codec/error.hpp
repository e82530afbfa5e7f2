#pragma once
// The error of every read. The builders of its texts are in messages.hpp.

#include <cstdint>
#include <string>
#include <utility>

namespace vantro::codec {

class RecordReadError {
 public:
  RecordReadError() = default;
  explicit RecordReadError(std::string text) : text_(std::move(text)) {}
  RecordReadError(std::string text, uint32_t line, uint32_t column)
      : text_(std::move(text)), line_(line), column_(column) {}

  // The text, followed by " at line L column C" when the error carries a position.
  std::string message() const;
  // The text alone.
  const std::string& text() const { return text_; }
  bool has_position() const { return line_ != 0; }
  uint32_t line() const { return line_; }
  uint32_t column() const { return column_; }
  void set_position(uint32_t line, uint32_t column) {
    line_ = line;
    column_ = column;
  }
  void clear_position() { line_ = column_ = 0; }

  friend bool operator==(const RecordReadError&, const RecordReadError&) = default;

 private:
  std::string text_;
  uint32_t line_ = 0;  // 0: no position
  uint32_t column_ = 0;
};

}  // namespace vantro::codec
