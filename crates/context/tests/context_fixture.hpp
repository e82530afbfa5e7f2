#pragma once
// A transcript written entry by entry as the loop stores it, an object store in a temporary folder,
// and the sources a projection reads them through (counting the objects it opens).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vantro/testing/expected.hpp>
#include <vantro/testing/temp_dir.hpp>
#include <vector>

#include "vantro/codec/codec.hpp"
#include "vantro/context/projection.hpp"
#include "vantro/context/sources.hpp"
#include "vantro/objects/fs_object_store.hpp"
#include "vantro/store/entry.hpp"
#include "vantro/transcript/entry_builders.hpp"

namespace vantro::context::testing {

using vantro::testing::must;

inline const transcript::Source kModel{"p", "m"};
inline const std::string kModelStamp = R"({"provider_id":"p","model_id":"m"})";

class Transcript {
 public:
  common::SessionId session = common::SessionId::generate();
  std::vector<store::StoredEntry> entries;

  store::StoredEntry& add(transcript::EntryKind kind, std::int64_t turn, std::string data,
                          std::optional<common::RoundId> round = std::nullopt,
                          std::optional<std::string> source = std::nullopt) {
    store::StoredEntry e{};
    e.entry_id = common::EntryId::generate();
    e.session_id = session;
    e.seq = static_cast<std::int64_t>(entries.size()) + 1;
    e.turn_seq = turn;
    e.turn_id = common::TurnId::generate();
    e.round_id = round;
    e.kind = kind;
    e.data = std::move(data);
    e.source = std::move(source);
    entries.push_back(std::move(e));
    return entries.back();
  }

  static std::string quoted(std::string_view text) { return codec::write_json(std::string(text)); }

  void user(std::int64_t turn, std::string_view text) {
    add(transcript::EntryKind::User, turn, R"({"type":"text","text":)" + quoted(text) + "}");
  }
  void steer(std::int64_t turn, std::string_view text) {
    add(transcript::EntryKind::Steering, turn, R"({"type":"text","text":)" + quoted(text) + "}");
  }
  void thinking(std::int64_t turn, const common::RoundId& round, std::string_view text,
                const std::string& stamp = kModelStamp) {
    add(transcript::EntryKind::Thinking, turn, R"({"type":"reasoning","text":)" + quoted(text) + "}", round, stamp);
  }
  void say(std::int64_t turn, const common::RoundId& round, std::string_view text,
           const std::string& stamp = kModelStamp) {
    add(transcript::EntryKind::AssistantText, turn, R"({"type":"text","text":)" + quoted(text) + "}", round, stamp);
  }
  void call(std::int64_t turn, const common::RoundId& round, std::string_view id, std::string_view name,
            const std::string& stamp = kModelStamp) {
    add(transcript::EntryKind::ToolCall, turn,
        R"({"type":"tool_call","calls":[{"id":)" + quoted(id) + R"(,"name":)" + quoted(name) + R"(,"args":"{}"}]})",
        round, stamp);
  }
  // `files` is the JSON array text of the result's files.
  void result(std::int64_t turn, const common::RoundId& round, std::string_view call_id, std::string_view content,
              const std::string& files = "[]") {
    add(transcript::EntryKind::ToolResult, turn,
        R"({"type":"tool_result","call_id":)" + quoted(call_id) + R"(,"name":"read","content":)" + quoted(content) +
            R"(,"files":)" + files + "}",
        round);
  }
  // The stored end of a turn that stopped before it was done.
  void end(std::int64_t turn, std::string_view status = "failed") {
    add(transcript::EntryKind::Event, turn,
        codec::to_json(transcript::turn_end_event(session, common::TurnId::generate(), turn, status).data));
  }
  void compaction(std::int64_t turn, std::int64_t from, std::int64_t to, std::string_view content) {
    add(transcript::EntryKind::Compaction, turn,
        fmt::format(R"({{"from_turn":{},"to_turn":{},"content":{},"reason":"manual"}})", from, to, quoted(content)));
  }
};

class ContextTest : public ::testing::Test {
 protected:
  ContextTest() : objects(must(objects::FsObjectStore::create(dir.path() / "objects"))) {
    io = store_sources(objects);
    auto open = io.open_object;
    io.open_object = [this, open](const objects::ObjectId& id) {
      ++opened;
      return open(id);
    };
  }

  objects::ObjectId put(std::string_view bytes) { return must(objects.put(bytes)); }

  // One tool file of the result's files array.
  std::string file(std::string_view name, std::string_view mime, const objects::ObjectId& id, std::uint64_t bytes) {
    return fmt::format(R"({{"name":{},"mime_type":{},"object_id":"{}","bytes":{}}})", Transcript::quoted(name),
                       Transcript::quoted(mime), id.to_string(), bytes);
  }

  std::vector<transcript::ChatMessage> project(const transcript::Source& model = kModel) {
    return must(project_context(t.entries, model, io));
  }
  transcript::CoreError project_error() {
    auto r = project_context(t.entries, kModel, io);
    EXPECT_FALSE(r.has_value());
    return r ? transcript::CoreError{} : r.error();
  }

  vantro::testing::TempDir dir;
  objects::FsObjectStore objects;
  ContextSources io;
  int opened = 0;
  Transcript t;
};

// A readable rendering of messages: one line per message, "user:", "tool:" or "model:", then its parts.
inline std::string render(const std::vector<transcript::ChatMessage>& messages) {
  std::string out;
  for (const transcript::ChatMessage& m : messages) {
    const bool tool = m.speaker == transcript::Speaker::User && !m.parts.empty() &&
                      std::all_of(m.parts.begin(), m.parts.end(), [](const transcript::ContentPart& p) {
                        return std::holds_alternative<transcript::ToolResultPart>(p);
                      });
    out += tool ? "tool:" : m.speaker == transcript::Speaker::User ? "user:" : "model:";
    for (const transcript::ContentPart& p : m.parts) {
      out += " ";
      if (const auto* x = std::get_if<transcript::TextPart>(&p)) out += "text[" + x->text + "]";
      if (const auto* x = std::get_if<transcript::ReasoningPart>(&p)) out += "reasoning[" + x->text + "]";
      if (const auto* x = std::get_if<transcript::ToolCallPart>(&p))
        for (const transcript::ToolCall& c : x->calls) out += "call[" + c.id + "]";
      if (const auto* x = std::get_if<transcript::ToolResultPart>(&p))
        out += "result[" + x->call_id + (x->is_error ? " error" : "") + ": " + x->content + "]";
      if (const auto* x = std::get_if<transcript::ImagePart>(&p)) out += "image[" + x->mime_type + "]";
    }
    out += "\n";
  }
  return out;
}

}  // namespace vantro::context::testing
