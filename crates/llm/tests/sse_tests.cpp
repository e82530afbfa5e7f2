#include <gtest/gtest.h>

#include <fmt/format.h>

#include "memory_body.hpp"
#include "vantro/llm/sse.hpp"

namespace vantro::llm {
namespace {

using testing::MemoryBody;

struct Drained {
  std::vector<SseEvent> events;
  std::optional<LlmError> error;
};

Drained drain(SseStream stream) {
  Drained out;
  while (auto item = stream.next()) {
    if (!*item) {
      out.error = item->error();
      EXPECT_FALSE(stream.next().has_value()) << "nothing may follow an error";
      break;
    }
    out.events.push_back(std::move(**item));
  }
  return out;
}

SseEvent ev(std::string data, std::optional<std::string> type = std::nullopt) {
  return SseEvent{std::move(data), std::move(type)};
}

struct DecodeCase {
  std::string name;
  std::string body;
  std::vector<SseEvent> expected;
};

TEST(SseEvents, DecodesTheSameWholeOrOneBytePerRead) {
  const std::vector<DecodeCase> cases = {
      {"no final newline", "data: a", {ev("a")}},
      {"crlf lines", "data: a\r\ndata: b\r\n\r\n", {ev("a\nb")}},
      {"cr lines", "data: a\rdata: b\r\r", {ev("a\nb")}},
      {"message type is absent",
       "event: message\ndata: x\n\ndata: y\n\nevent: delta\ndata: z\n\n",
       {ev("x"), ev("y"), ev("z", "delta")}},
      {"type without data", "event: delta\n\n", {}},
      {"empty data", "data:\n\n", {ev("")}},
      {"comment", ": keep-alive\n\n", {}},
      {"id and retry", "id: 7\nretry: 100\ndata: y\n\n", {SseEvent{"y", std::nullopt, "7"}}},
      {"one space removed", "data:  two\n\ndata:none\n\n", {ev(" two"), ev("none")}},
      {"field without colon", "data\n\n", {ev("")}},
      {"multibyte", "data: \xE4\xBD\xA0\xE5\xA5\xBD\n\ndata: b\n\n", {ev("\xE4\xBD\xA0\xE5\xA5\xBD"), ev("b")}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "data: a\n\n",
       {ev("a")}},
      {"empty body", "", {}},
      {"unknown field", "foo: bar\ndata: q\n\n", {ev("q")}},
  };
  for (const auto& c : cases) {
    const Drained whole = drain(sse_events(MemoryBody::whole(c.body)));
    const Drained bytes = drain(sse_events(MemoryBody::bytewise(c.body)));
    EXPECT_FALSE(whole.error) << c.name;
    EXPECT_FALSE(bytes.error) << c.name;
    EXPECT_EQ(whole.events, c.expected) << c.name;
    EXPECT_EQ(bytes.events, c.expected) << c.name;
  }
}

TEST(SseEvents, InvalidUtf8EndsAfterTheEventsBeforeIt) {
  const std::string body =
      "data: one\n\ndata: two\n\n\xFF"
      "data: three\n\n";
  for (auto make : std::vector<ByteStreamPtr (*)(std::string)>{&MemoryBody::whole,
                                                               [](std::string s) { return MemoryBody::bytewise(s); }}) {
    const Drained out = drain(sse_events(make(body)));
    EXPECT_EQ(out.events, (std::vector<SseEvent>{ev("one"), ev("two")}));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->kind, LlmErrorKind::Server);
    EXPECT_FALSE(out.error->retryable);
    EXPECT_TRUE(out.error->message.starts_with("SSE 解析失败：UTF8 error: ")) << out.error->message;
  }
}

TEST(SseEvents, BodyEndingInsideACharacterIsAnError) {
  const Drained out = drain(sse_events(MemoryBody::whole("data: a\n\ndata: \xE4\xBD")));
  EXPECT_EQ(out.events, std::vector<SseEvent>{ev("a")});
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->message.starts_with("SSE 解析失败：UTF8 error: "));
}

TEST(SseEvents, TransportErrorIsHandedOnInPlace) {
  auto body = std::make_unique<MemoryBody>(std::deque<std::string>{"data: a\n\ndata: partial"},
                                           LlmError::server("stream error: reset"));
  const Drained out = drain(sse_events(std::move(body)));
  EXPECT_EQ(out.events, std::vector<SseEvent>{ev("a")});
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message, "stream error: reset");
}

// Asking whether the next item is at hand reads the body ahead; what comes out must not change, whatever
// the chunks, the characters cut between them and the error at the end.
TEST(SseEvents, AskingWhatIsAtHandChangesNothing) {
  struct Case {
    std::string_view name;
    std::string body;
    std::optional<LlmError> fail;
  };
  const std::vector<Case> cases{
      {"multibyte", "data: \xE4\xBD\xA0\n\n: ping\n\ndata: b\n\n", std::nullopt},
      {"invalid byte after a cut character", "data: a\n\ndata: \xE4\xBD\xFF\n\n", std::nullopt},
      {"ends inside a character", "data: a\n\ndata: \xE4\xBD", std::nullopt},
      {"transport error", "data: a\n\ndata: partial", LlmError::server("stream error: reset")},
  };
  for (const Case& c : cases) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, bytewise ? "one byte per read" : "whole"));
      const auto body = [&] {
        std::deque<std::string> chunks;
        if (bytewise) {
          for (char ch : c.body) chunks.emplace_back(1, ch);
        } else {
          chunks.push_back(c.body);
        }
        return std::make_unique<MemoryBody>(std::move(chunks), c.fail, true);
      };
      const Drained plain = drain(sse_events(body()));
      SseStream asked = sse_events(body());
      Drained out;
      for (;;) {
        ASSERT_TRUE(asked.at_hand());
        auto item = asked.next();
        if (!item) break;
        if (!*item) {
          out.error = item->error();
          break;
        }
        out.events.push_back(std::move(**item));
      }
      EXPECT_EQ(out.events, plain.events);
      ASSERT_EQ(out.error.has_value(), plain.error.has_value());
      if (out.error) {
        EXPECT_EQ(out.error->message, plain.error->message);
      }
    }
  }
}

TEST(SseEvents, OverlongLineOrEventEndsTheStream) {
  SseLimits limits{64, 64};
  // Unfinished at the end of the body, or complete inside one chunk: the same cap.
  for (const std::string& long_line :
       {"data: a\n\ndata: " + std::string(100, 'x'), "data: a\n\nevent: " + std::string(100, 'x') + "\ndata: b\n\n"}) {
    for (const bool whole : {true, false}) {
      const Drained out =
          drain(sse_events(whole ? MemoryBody::whole(long_line) : MemoryBody::bytewise(long_line), limits));
      EXPECT_EQ(out.events, std::vector<SseEvent>{ev("a")});
      ASSERT_TRUE(out.error);
      EXPECT_TRUE(out.error->message.starts_with("SSE 解析失败：Parse error: ")) << out.error->message;
    }
  }

  std::string many_lines;
  for (int i = 0; i < 20; ++i) many_lines += "data: 0123456789\n";
  const Drained out = drain(sse_events(MemoryBody::whole(many_lines + "\n"), limits));
  EXPECT_TRUE(out.events.empty());
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->message.starts_with("SSE 解析失败：Parse error: "));
}

// Every event carries the last id: a server's one long id would be copied into each of the tiny events after it,
// thousands to a chunk, so a long one is not kept.
TEST(SseEvents, ALongIdIsNotCopiedIntoTheEventsAfterIt) {
  std::string body = "id: 7\ndata: a\n\nid: " + std::string(1 << 20, 'i') + "\n";
  for (int i = 0; i < 1000; ++i) body += "data:x\n\n";
  const Drained out = drain(sse_events(MemoryBody::whole(body)));
  ASSERT_FALSE(out.error);
  ASSERT_EQ(out.events.size(), 1001u);
  EXPECT_EQ(out.events.front(), (SseEvent{"a", std::nullopt, "7"}));
  EXPECT_EQ(out.events.back(), (SseEvent{"x", std::nullopt, "7"}));
}

TEST(SseEvents, ChunksSplitAtEveryPositionDecodeAlike) {
  const std::string body = "event: a\r\ndata: x\r\n\r\n: c\ndata: \xC3\xA9\rdata: y\r\n\n";
  const Drained whole = drain(sse_events(MemoryBody::whole(body)));
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    auto split = std::make_unique<MemoryBody>(std::deque<std::string>{body.substr(0, cut), body.substr(cut)});
    const Drained out = drain(sse_events(std::move(split)));
    EXPECT_EQ(out.events, whole.events) << "cut at " << cut;
    EXPECT_FALSE(out.error);
  }
  EXPECT_EQ(whole.events, (std::vector<SseEvent>{ev("x", "a"), ev("\xC3\xA9\ny")}));
}

}  // namespace
}  // namespace vantro::llm
