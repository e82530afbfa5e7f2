#pragma once
// JsonWriter: appends JSON text to a string. Compact by default (no whitespace at all); pretty
// mode puts each member and element on its own line with a two-space indent.

#include <cstdint>
#include <string>
#include <string_view>

#include "vantro/codec/wire_name.hpp"

namespace vantro::codec {

class JsonDocument;

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  void null() {
    prefix();
    out_.append("null");
    need_comma_ = true;
  }
  void boolean(bool v) {
    prefix();
    out_.append(v ? "true" : "false");
    need_comma_ = true;
  }
  void unsigned_int(uint64_t v);
  void signed_int(int64_t v);
  // Shortest text that reads back to the same value; NaN and the infinities as null.
  void number(double v);
  void number_f32(float v);
  void string(std::string_view s) {
    prefix();
    append_quoted(out_, s);
    need_comma_ = true;
  }
  // A declared name, from its prepared text when it has one.
  void string(const WireName& s) {
    const std::string_view piece = s.piece();
    if (piece.empty()) return string(s.name());
    prefix();
    out_.append(piece.data() + 1, piece.size() - 2);
    need_comma_ = true;
  }
  // Appends already-written JSON text as one value.
  void raw(std::string_view json) {
    prefix();
    out_.append(json);
    need_comma_ = true;
  }
  void document(const JsonDocument& d);

  void begin_object() {
    prefix();
    out_.push_back('{');
    open();
  }
  void key(std::string_view k);
  // A declared key: its separator, quotes and colon are one prepared piece.
  void key(const WireName& k) {
    const std::string_view piece = k.piece();
    if (pretty_ || piece.empty()) return key(k.name());
    out_.append(need_comma_ ? piece : piece.substr(1));
    need_comma_ = false;
    after_key_ = true;
  }
  void end_object() { close('}'); }
  void begin_array() {
    prefix();
    out_.push_back('[');
    open();
  }
  void end_array() { close(']'); }

  std::string& out() { return out_; }

  // The string in quotes with the wire escapes: \" \\ \b \t \n \f \r, other controls as \u00xx.
  static void append_quoted(std::string& out, std::string_view s);

 private:
  void prefix() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (need_comma_) out_.push_back(',');
    if (pretty_ && depth_ > 0) newline();
  }
  void open() {
    ++depth_;
    need_comma_ = false;
  }
  void close(char c) {
    --depth_;
    if (pretty_ && need_comma_) newline();
    out_.push_back(c);
    need_comma_ = true;
  }
  void newline() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  std::string& out_;
  bool pretty_;
  bool need_comma_ = false;
  bool after_key_ = false;
  int depth_ = 0;
};

// Compact and pretty text of a document.
std::string to_json(const JsonDocument& d);
std::string to_json_pretty(const JsonDocument& d);

}  // namespace vantro::codec
