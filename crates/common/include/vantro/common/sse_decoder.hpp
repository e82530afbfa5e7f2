#pragma once
// The line and field decoder of server-sent events (WHATWG HTML), apart from any body stream: a leading byte
// order mark dropped, lines ended by CR, LF or CRLF, the data, event and id fields (retry, comments and
// other names are read and ignored), an event dispatched at a blank line unless its data is empty, its type
// reset with each dispatch, and the last event id carried over to later events until an id field changes it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::common {

struct SseEvent {
  std::string data;
  std::optional<std::string> event;  // absent for "message" and for no type
  std::string id{};                  // the last event id at dispatch; empty while none was set
  bool operator==(const SseEvent&) const = default;
};

struct SseLimits {
  std::size_t max_line = 32 * 1024 * 1024;
  std::size_t max_event = 32 * 1024 * 1024;
  // A longer id field is ignored: each event carries a copy of the last id.
  std::size_t max_id = 1024;
};

// Who makes sure the bytes are UTF-8: the caller, which feeds them cut on character boundaries, or the
// decoder, which refuses a line that is not.
enum class SseUtf8 : std::uint8_t { checked_by_caller, checked_per_line };

// Bytes in, dispatched events out.
class SseDecoder {
 public:
  explicit SseDecoder(SseLimits limits = {}, SseUtf8 utf8 = SseUtf8::checked_by_caller)
      : limits_(limits), utf8_(utf8) {}
  // Appends every event completed by `bytes` to `out`. On a rejected line returns its description; the
  // decoder is then spent and answers every later feed with the same description.
  std::optional<std::string> feed(std::string_view bytes, std::vector<SseEvent>& out);

 private:
  std::optional<std::string> lines(std::string_view bytes, std::vector<SseEvent>& out);
  std::optional<std::string> line(std::string_view text, std::vector<SseEvent>& out);

  SseLimits limits_;
  SseUtf8 utf8_;
  std::string partial_;
  std::string data_;
  std::string type_;
  std::string last_id_;
  std::optional<std::string> failure_;
  bool started_ = false;
  bool skip_lf_ = false;
};

}  // namespace vantro::common
