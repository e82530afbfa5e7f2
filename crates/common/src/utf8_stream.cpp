// Incremental UTF-8 decoding of piecewise input.
#include "vantro/common/utf8_stream.hpp"

#include "vantro/common/utf8.hpp"

namespace vantro::common {
namespace {

// Bytes a sequence starting with `lead` needs, or 0 when it starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Where the unfinished character at the end of `bytes` begins, or bytes.size() when there is none.
// Holding back an ill-formed start is harmless: an ill-formed subpart never runs past a lead byte.
std::size_t incomplete_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t need = sequence_length(b);
    return need > back ? n - back : n;
  }
  return n;
}

}  // namespace

std::string Utf8StreamDecoder::decode(std::string_view bytes) {
  std::string joined;
  if (!pending_.empty()) {
    joined = std::move(pending_) + std::string(bytes);
    pending_.clear();
    bytes = joined;
  }
  const std::size_t cut = incomplete_tail(bytes);
  pending_.assign(bytes.substr(cut));
  return utf8_lossy(bytes.substr(0, cut));
}

std::string Utf8StreamDecoder::finish() { return utf8_lossy(take_pending()); }

}  // namespace vantro::common
