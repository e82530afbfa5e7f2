#pragma once
// The bounded capture of one output stream of a shell command (its first and its latest characters,
// everything counted), and the one-line summary of a command text. Characters are Unicode scalar values.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vantro/shell/limits.hpp"

namespace vantro::shell {

class OutputCapture {
 public:
  OutputCapture(std::uint64_t head_limit, std::uint64_t tail_limit)
      : head_limit_(head_limit), tail_limit_(tail_limit) {}

  // Appends a chunk of valid UTF-8: the head fills first (split on a character boundary), the rest goes
  // to the tail, which keeps only its latest tail_limit characters. Memory stays within the limits.
  void push(std::string_view chunk);

  // The head and tail as shown: once a line break was seen and the tail holds something, the head up to
  // and including its last line break and the tail after its first one, so no partial line shows at the
  // gap; when both of those are empty, head and tail unchanged.
  std::pair<std::string_view, std::string_view> view() const;
  // Characters the views leave out (never negative).
  std::uint64_t omitted() const;
  // The text shown to the model: the views joined, or with one line naming the omitted count between.
  std::string render() const;

  std::uint64_t total_chars() const { return total_chars_; }
  bool saw_newline() const { return saw_newline_; }
  const std::string& head() const { return head_; }
  const std::string& tail() const { return tail_; }

 private:
  std::string head_;
  std::string tail_;
  std::uint64_t head_limit_;
  std::uint64_t tail_limit_;
  std::uint64_t head_chars_ = 0;
  std::uint64_t tail_chars_ = 0;
  std::uint64_t total_chars_ = 0;
  bool saw_newline_ = false;
};

// What result texts show after "command: ": the first line, trimmed, at most 240 characters, followed
// by " … (N characters total)" when that is not the whole command.
std::string command_summary(std::string_view command);

}  // namespace vantro::shell
