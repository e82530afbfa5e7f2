// The event-stream decoder with the remote client's limits against the standard's rules, fed whole and byte by
// byte.
#include <gtest/gtest.h>

#include <vector>

#include "limits.hpp"
#include "vantro/common/sse_decoder.hpp"

namespace vantro::desktop::remote {
namespace {

using common::SseEvent;

// The decoder the event streams use, read as they read it: true while it takes the bytes, every event
// handed to `on_event`, which stops at the first one it answers false.
class SseReader {
 public:
  template <class F>
  bool feed(std::string_view bytes, F&& on_event) {
    events_.clear();
    const auto failure = decoder_.feed(bytes, events_);
    for (auto& event : events_)
      if (!on_event(std::move(event))) return true;
    return !failure;
  }

 private:
  common::SseDecoder decoder_{kStreamLimits, kStreamUtf8};
  std::vector<SseEvent> events_;
};

std::vector<std::pair<std::string, std::string>> read_all(std::string_view text, bool bytewise) {
  SseReader reader;
  std::vector<std::pair<std::string, std::string>> out;
  const auto take = [&](SseEvent event) {
    out.emplace_back(event.id, event.data);
    return true;
  };
  if (bytewise) {
    for (const char c : text) EXPECT_TRUE(reader.feed(std::string_view(&c, 1), take));
  } else {
    EXPECT_TRUE(reader.feed(text, take));
  }
  return out;
}

TEST(SseReader, ReadsEventsByTheStandardsRules) {
  using Events = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* name;
    std::string text;
    Events events;
  } cases[] = {
      {"id carried over", "id: 7\ndata: a\n\ndata: b\n\n", {{"7", "a"}, {"7", "b"}}},
      {"id on an empty event reaches the next", "id: 3\n\ndata: x\n\n", {{"3", "x"}}},
      {"CR, LF and CRLF", "data: a\r\rdata: b\r\n\r\ndata: c\n\n", {{"", "a"}, {"", "b"}, {"", "c"}}},
      {"multi-line data, no space after the colon", "data:one\ndata: two\n\n", {{"", "one\ntwo"}}},
      {"comments and retry ignored", ": open\nevent: x\nretry: 5\ndata: d\n\n", {{"", "d"}}},
      {"byte order mark dropped",
       "\xEF\xBB\xBF"
       "data: m\n\n",
       {{"", "m"}}},
      {"no blank line: no event", "data: unfinished\n", {}},
      {"an empty id clears it", "id: 1\ndata: a\n\nid\ndata: b\n\n", {{"1", "a"}, {"", "b"}}},
      // An id is sent back in a header: a CR or LF ends its line, so it can never hold one.
      {"a CR in an id ends it", "id: a\rX-Injected: 1\ndata: x\n\n", {{"a", "x"}}},
      // An id goes back in every reconnection's header: one past the cap is dropped, the last good one stays.
      {"an id past the cap is not kept",
       "id: 5\ndata: a\n\nid: " + std::string(257, 'x') + "\ndata: b\n\n",
       {{"5", "a"}, {"5", "b"}}},
      {"an id at the cap is kept", "id: " + std::string(256, 'y') + "\ndata: c\n\n", {{std::string(256, 'y'), "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.text, false), c.events);
    EXPECT_EQ(read_all(c.text, true), c.events);
  }
}

// An event's type is its own: it does not carry over to the next event, nor past a blank line that
// dispatched nothing.
TEST(SseReader, AnEventsTypeIsTheLastEventFieldBeforeItsDispatch) {
  SseReader reader;
  std::vector<std::pair<std::string, std::string>> got;
  EXPECT_TRUE(reader.feed("event: a\nevent: board\ndata: 1\n\ndata: 2\n\nevent: lost\n\ndata: 3\n\nevent\ndata: 4\n\n",
                          [&](SseEvent event) {
                            got.emplace_back(event.event.value_or(""), event.data);
                            return true;
                          }));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"board", "1"}, {"", "2"}, {"", "3"}, {"", "4"}}));
}

TEST(SseReader, BytesThatAreNotUtf8EndTheStream) {
  SseReader reader;
  EXPECT_FALSE(reader.feed("data: \xFF\n\n", [](SseEvent) { return true; }));
  SseReader split;
  // A character cut between two pieces is not an error.
  EXPECT_TRUE(split.feed("data: \xE4\xB8", [](SseEvent) { return true; }));
  std::string data;
  EXPECT_TRUE(split.feed("\xAD\n\n", [&](SseEvent event) {
    data = event.data;
    return true;
  }));
  EXPECT_EQ(data, "\xE4\xB8\xAD");
}

// A lying daemon cannot make the reader hold more than one event's limit: a line that never ends, data
// lines that add up, or one long comment spend it; endless short comments are read and dropped.
TEST(SseReader, AnEventPastTheLimitSpendsTheReader) {
  // Pieces of the size libcurl hands over.
  const std::string piece(16 << 10, 'x');
  const std::string line_of_data = "data: " + std::string(1023, 'y') + "\n";
  const struct {
    const char* name;
    std::string start;
    std::string piece;
  } cases[] = {
      {"a line that never ends", "data: ", piece},
      {"a comment that never ends", ": ", piece},
      {"data lines that add up", "",
       [&] {
         std::string lines;
         while (lines.size() < piece.size()) lines += line_of_data;
         return lines;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SseReader reader;
    bool dispatched = false;
    const auto take = [&](SseEvent) { return dispatched = true; };
    ASSERT_TRUE(reader.feed(c.start, take));
    bool refused = false;
    for (std::size_t fed = 0; fed <= 2 * kMaxStreamEvent && !refused; fed += c.piece.size())
      refused = !reader.feed(c.piece, take);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(dispatched);
  }
  SseReader comments;
  std::string many;
  while (many.size() < piece.size()) many += ": keep-alive\n\n";
  for (std::size_t fed = 0; fed <= kMaxStreamEvent + many.size(); fed += many.size())
    ASSERT_TRUE(comments.feed(many, [](SseEvent) { return false; }));
}

}  // namespace
}  // namespace vantro::desktop::remote
