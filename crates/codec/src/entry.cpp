#include "vantro/codec/codec.hpp"

#include <cstdio>
#include <cstdlib>

#include "utf8_check.hpp"

namespace vantro::codec {

bool valid_utf8(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* e = p + s.size();
  while (p < e) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const Utf8Check check = check_utf8_sequence(p, e);
    if (check.status != Utf8Check::Status::ok) return false;
    p += check.length;
  }
  return true;
}

bool parse_json(std::string_view text, JsonDocument& out, RecordReadError& error) {
  return parse_json_with_budget(text, out, error, kMaxJsonDepth);
}

bool parse_json_with_budget(std::string_view text, JsonDocument& out, RecordReadError& error, int depth) {
  TextReader r(text, depth);
  if (r.parse_document(out, text.size()) && r.finish()) return true;
  error = r.take_error();
  return false;
}

bool buffer_json(std::string_view text, BufferedValue& out, RecordReadError& error) {
  TextReader r(text);
  if (r.parse_buffered(out) && r.finish()) return true;
  error = r.take_error();
  return false;
}

void fail_to_document(const RecordReadError& error) {
  std::fprintf(stderr, "to_document: the value cannot be made into a tree: %s\n", error.message().c_str());
  std::abort();
}

}  // namespace vantro::codec
