// The event-stream frame decoder: frames split at every byte, checksums, bounds and header forms.

#include <gtest/gtest.h>

#include "frames.hpp"
#include "vantro/llm/bedrock/eventstream.hpp"

namespace vantro::llm::bedrock {
namespace {

using testing::frame;
using testing::Headers;

// "name=value;..." per message, "|" between messages, or "error: <message>".
std::string render(const std::expected<std::vector<EventStreamMessage>, LlmError>& result) {
  if (!result) return "error: " + result.error().message;
  std::string out;
  for (const auto& message : *result) {
    if (!out.empty()) out += " | ";
    for (const auto& [name, value] : message.headers) out += name + "=" + value + ";";
    out += "payload=" + message.payload;
  }
  return out;
}

std::string prelude(std::uint32_t total, std::uint32_t headers) {
  std::string out;
  testing::put_u32(out, total);
  testing::put_u32(out, headers);
  testing::put_u32(out, testing::crc_of(out));
  return out;
}

TEST(EventStreamDecoder, FramesSplitAtEveryByteComeOutWhenComplete) {
  const std::string one = frame({{":event-type", "a"}, {"x", "1"}}, "first");
  const std::string two = frame({}, "");
  const std::string both = one + two;
  for (std::size_t cut = 0; cut <= both.size(); ++cut) {
    SCOPED_TRACE(cut);
    EventStreamDecoder decoder;
    std::string seen = render(decoder.push(both.substr(0, cut)));
    const std::string rest = render(decoder.push(both.substr(cut)));
    seen += seen.empty() || rest.empty() ? rest : " | " + rest;
    EXPECT_EQ(seen, ":event-type=a;x=1;payload=first | payload=");
    EXPECT_FALSE(decoder.has_partial());
  }
  EventStreamDecoder bytewise;
  std::vector<std::string> out;
  for (char c : both) {
    const std::string messages = render(bytewise.push(std::string_view(&c, 1)));
    if (!messages.empty()) out.push_back(messages);
  }
  EXPECT_EQ(out, (std::vector<std::string>{":event-type=a;x=1;payload=first", "payload="}));
}

TEST(EventStreamDecoder, BadFramesFail) {
  const std::string good = frame({{"k", "v"}}, "{}");
  std::string bad_prelude_crc = good;
  bad_prelude_crc[9] ^= 1;
  std::string bad_message_crc = good;
  bad_message_crc.back() ^= 1;
  std::string bad_payload = good;
  bad_payload[good.size() - 5] ^= 1;
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Impossible lengths fail on the prelude alone, before the frame arrives.
      {"total 15", prelude(15, 0), "error: malformed eventstream prelude (total=15, headers=0)"},
      {"total past 32 MiB", prelude(33554433, 0), "error: malformed eventstream prelude (total=33554433, headers=0)"},
      {"headers past the frame", prelude(40, 25), "error: malformed eventstream prelude (total=40, headers=25)"},
      {"exactly 32 MiB waits for the rest", prelude(33554432, 0), ""},
      {"prelude checksum", bad_prelude_crc, "error: eventstream prelude checksum mismatch"},
      {"message checksum", bad_message_crc, "error: eventstream message checksum mismatch"},
      {"payload changed", bad_payload, "error: eventstream message checksum mismatch"},
      {"good then bad in one chunk", good + bad_message_crc, "error: eventstream message checksum mismatch"},
      {"header type 10", frame({}, "", std::string("\x01n\x0a", 3)), "error: unknown eventstream header value type 10"},
      {"name past the block", frame({}, "", std::string("\x05n", 2)), "error: truncated eventstream header"},
      {"string past the block", frame({}, "", std::string("\x01n\x07\x00\x09zz", 6)),
       "error: truncated eventstream header value"},
      {"integer past the block", frame({}, "", std::string("\x01n\x05\x00", 4)),
       "error: truncated eventstream header value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventStreamDecoder decoder;
    EXPECT_EQ(render(decoder.push(c.bytes)), c.expected);
  }
}

TEST(EventStreamDecoder, OnlyStringHeadersAreKeptAndBadUtf8IsReplaced) {
  // Types 0 to 6, 8 and 9 with their value sizes.
  const std::string others = std::string(
                                 "\x01"
                                 "a\x00",
                                 3) +
                             std::string(
                                 "\x01"
                                 "b\x01",
                                 3) +
                             std::string(
                                 "\x01"
                                 "c\x02\x07",
                                 4) +
                             std::string(
                                 "\x01"
                                 "d\x03\x00\x01",
                                 5) +
                             std::string(
                                 "\x01"
                                 "e\x04\x00\x00\x00\x01",
                                 7) +
                             std::string(
                                 "\x01"
                                 "f\x05",
                                 3) +
                             std::string(8, '\x01') +
                             std::string(
                                 "\x01"
                                 "g\x06\x00\x02xy",
                                 7) +
                             std::string(
                                 "\x01"
                                 "h\x08",
                                 3) +
                             std::string(8, '\x02') +
                             std::string(
                                 "\x01"
                                 "i\x09",
                                 3) +
                             std::string(16, '\x03');
  EventStreamDecoder decoder;
  EXPECT_EQ(render(decoder.push(frame({{"s\xff", "v\xc3"}}, "p", others) + frame({{"t", "w"}}, ""))),
            "s\xef\xbf\xbd=v\xef\xbf\xbd;payload=p | t=w;payload=");

  EventStreamMessage exception{{{":message-type", "event"}, {":exception-type", "x"}}, ""};
  EventStreamMessage typed{{{":message-type", "exception"}}, ""};
  EventStreamMessage event{{{":message-type", "event"}, {":message-type", "exception"}}, ""};
  EXPECT_TRUE(exception.is_exception());
  EXPECT_TRUE(typed.is_exception());
  EXPECT_FALSE(event.is_exception());
}

}  // namespace
}  // namespace vantro::llm::bedrock
