// The chat-completions request body: params, thinking, the kind's own keys, then the builder's.

#include "vantro/llm/chat/body.hpp"
#include "vantro/llm/chat/written_messages.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vantro/codec/writer.hpp"
#include "vantro/llm/tool_args.hpp"

namespace vantro::llm::chat {
namespace {

using codec::JsonWriter;

// The members of one written object in first-insertion order, where a key inserted again takes
// its new value in its old place. A member is either a value to copy or one the writer fills in.
template <typename Own>
struct Members {
  struct Member {
    std::string_view key;
    const Json* value;  // null: `own` says what to write
    Own own;
  };
  std::vector<Member> list;

  void set(std::string_view key, const Json* value, Own own = {}) {
    for (auto& member : list) {
      if (member.key == key) {
        member.value = value;
        member.own = own;
        return;
      }
    }
    list.push_back({key, value, own});
  }
};

void write_text_message(JsonWriter& w, std::string_view role, std::string_view content) {
  w.begin_object();
  w.key("role");
  w.string(role);
  w.key("content");
  w.string(content);
  w.end_object();
}

enum class CallKey { Value, Id, Type, Function };

void write_tool_call_item(JsonWriter& w, const transcript::ToolCall& call, std::vector<std::string>& warnings) {
  const std::string arguments = replay_tool_arguments_text(call, warnings);
  Members<CallKey> members;
  members.list = {
      {"id", nullptr, CallKey::Id}, {"type", nullptr, CallKey::Type}, {"function", nullptr, CallKey::Function}};
  if (call.raw && call.raw->is_object()) {
    for (const auto& member : call.raw->as_object()) {
      // Metadata a native dialect recorded (a Responses item id, a Gemini thought signature) is
      // no chat-completions field; a strict endpoint refuses the whole request over it.
      if (member.first == "itemId" || member.first == "thoughtSignature") {
        warnings.push_back(fmt::format("dropped foreign tool-call metadata \"{}\"", member.first.view()));
        continue;
      }
      members.set(member.first.view(), &member.second);
    }
  }
  w.begin_object();
  for (const auto& member : members.list) {
    w.key(member.key);
    if (member.value) {
      w.document(*member.value);
      continue;
    }
    switch (member.own) {
      case CallKey::Id: w.string(call.id); break;
      case CallKey::Type: w.string("function"); break;
      case CallKey::Function:
        w.begin_object();
        w.key("name");
        w.string(call.name);
        w.key("arguments");
        w.string(arguments);
        w.end_object();
        break;
      case CallKey::Value: break;
    }
  }
  w.end_object();
}

enum class AssistantKey { Value, Role, Content, EmptyString, ToolCalls };

void write_assistant_message(JsonWriter& w, const transcript::ChatMessage& message, const ChatDialect& dialect,
                             std::vector<std::string>& warnings) {
  Members<AssistantKey> members;
  members.list = {{"role", nullptr, AssistantKey::Role}, {"content", nullptr, AssistantKey::Content}};
  if (dialect.replay_reasoning) {
    for (const auto& part : message.parts) {
      const auto* reasoning = std::get_if<transcript::ReasoningPart>(&part);
      if (!reasoning || !reasoning->raw) continue;
      if (is_carrier_object(*reasoning->raw)) {
        members.set(reasoning->raw->find("carrier")->as_string(), reasoning->raw->find("value"));
      } else {
        warnings.emplace_back("dropped unrecognised reasoning raw");
      }
    }
    if (dialect.empty_reasoning_field && members.list.size() == 2) {
      members.set("reasoning_content", nullptr, AssistantKey::EmptyString);
    }
  }
  bool has_calls = false;
  for (const auto& part : message.parts) {
    const auto* call_part = std::get_if<transcript::ToolCallPart>(&part);
    has_calls = has_calls || (call_part && !call_part->calls.empty());
  }
  if (has_calls) members.set("tool_calls", nullptr, AssistantKey::ToolCalls);

  w.begin_object();
  for (const auto& member : members.list) {
    w.key(member.key);
    if (member.value) {
      w.document(*member.value);
      continue;
    }
    switch (member.own) {
      case AssistantKey::Role: w.string("assistant"); break;
      case AssistantKey::Content: w.string(join_text_parts(message.parts)); break;
      case AssistantKey::EmptyString: w.string(""); break;
      case AssistantKey::ToolCalls:
        w.begin_array();
        for (const auto& part : message.parts) {
          if (const auto* call_part = std::get_if<transcript::ToolCallPart>(&part)) {
            for (const auto& call : call_part->calls) write_tool_call_item(w, call, warnings);
          }
        }
        w.end_array();
        break;
      case AssistantKey::Value: break;
    }
  }
  w.end_object();
}

// A user message's tool results answer the calls before it, so they go first as "tool" messages;
// the rest of the message, if any, follows as the user message.
void write_user_messages(JsonWriter& w, const transcript::ChatMessage& message, const ClientSettings& settings,
                         std::vector<std::string>& warnings) {
  bool had_results = false;
  for (const auto& part : message.parts) {
    if (const auto* result = std::get_if<transcript::ToolResultPart>(&part)) {
      w.begin_object();
      w.key("role");
      w.string("tool");
      w.key("tool_call_id");
      w.string(result->call_id);
      w.key("content");
      w.string(result->content);
      w.end_object();
      had_results = true;
    }
  }
  if (!had_results) return write_chat_user_message(w, message.parts, settings.vision, warnings);
  std::vector<transcript::ContentPart> others;
  for (const auto& part : message.parts)
    if (!std::holds_alternative<transcript::ToolResultPart>(part)) others.push_back(part);
  if (!others.empty()) write_chat_user_message(w, others, settings.vision, warnings);
}

void write_message(JsonWriter& w, const transcript::ChatMessage& message, const ChatDialect& dialect,
                   const ClientSettings& settings, std::vector<std::string>& warnings) {
  if (message.speaker == transcript::Speaker::Model) {
    write_assistant_message(w, message, dialect, warnings);
  } else {
    write_user_messages(w, message, settings, warnings);
  }
}

// The leading messages the record holds under the same revisions go in as their kept text; the rest
// are written and, while every one before has its revision, added to the record.
void write_recorded_messages(JsonWriter& w, const ChatRequest& request, const ChatDialect& dialect,
                             const ClientSettings& settings, std::vector<std::string>& warnings,
                             WrittenMessages::Record& record) {
  const auto revisions = request.messages.revisions();
  const auto same = static_cast<std::size_t>(
      std::mismatch(revisions.begin(), revisions.end(), record.revisions.begin(), record.revisions.end()).first -
      revisions.begin());
  record.revisions.resize(same);
  record.ends.resize(same);
  record.warned.resize(same);
  record.text.resize(same > 0 ? record.ends.back() : 0);
  record.warnings.resize(same > 0 ? record.warned.back() : 0);
  if (same > 0) {
    // Room for the kept text and what usually follows it, so the body is not copied as it grows.
    w.out().reserve(w.out().size() + record.text.size() + record.text.size() / 8 + 4096);
    w.raw(record.text);
    warnings.insert(warnings.end(), record.warnings.begin(), record.warnings.end());
  }
  std::string& out = w.out();
  for (std::size_t i = same; i < request.messages.size(); ++i) {
    const std::size_t start = out.size();
    const std::size_t noted = warnings.size();
    write_message(w, request.messages[i], dialect, settings, warnings);
    if (i >= revisions.size() || record.revisions.size() != i || out.size() == start) continue;
    // The writer put a comma before the message's first item; the record joins messages by its own.
    const std::size_t first = out[start] == ',' ? start + 1 : start;
    if (!record.text.empty()) record.text.push_back(',');
    record.text.append(out, first, out.size() - first);
    record.ends.push_back(record.text.size());
    record.warnings.insert(record.warnings.end(), warnings.begin() + static_cast<std::ptrdiff_t>(noted),
                           warnings.end());
    record.warned.push_back(record.warnings.size());
    record.revisions.push_back(revisions[i]);
  }
}

void write_chat_messages(JsonWriter& w, const ChatRequest& request, const ChatDialect& dialect,
                         const ClientSettings& settings, std::vector<std::string>& warnings, WrittenMessages* written) {
  w.begin_array();
  if (!request.system.empty()) {
    std::string text;
    for (std::size_t i = 0; i < request.system.size(); ++i) {
      if (i > 0) text += "\n\n";
      text += request.system[i].text;
    }
    write_text_message(w, "system", text);
  }
  // A request without revisions (a compaction's, a title's) leaves the session's record alone.
  if (written && !request.messages.revisions().empty()) {
    WrittenMessages::Record record = written->take(request.meta.session_id);
    write_recorded_messages(w, request, dialect, settings, warnings, record);
    written->put(request.meta.session_id, std::move(record));
  } else {
    for (const auto& message : request.messages) write_message(w, message, dialect, settings, warnings);
  }
  w.end_array();
}

// One {"type": "function", "function": {name, description, parameters}} per declaration.
void write_chat_tools(JsonWriter& w, std::span<const ProviderTool> tools) {
  w.begin_array();
  for (const auto& tool : tools) {
    w.begin_object();
    w.key("type");
    w.string("function");
    w.key("function");
    w.begin_object();
    w.key("name");
    w.string(tool.name);
    w.key("description");
    w.string(tool.description);
    w.key("parameters");
    w.document(tool.parameters);
    w.end_object();
    w.end_object();
  }
  w.end_array();
}

// A shared list's array is written once per client and then copied as text.
void write_chat_tools(JsonWriter& w, const ToolList& tools, WrittenMessages* written) {
  if (!written || !tools.shared()) return write_chat_tools(w, tools.items());
  auto text = written->tools_text(tools.shared());
  if (!text) {
    std::string out;
    JsonWriter own(out);
    write_chat_tools(own, tools.items());
    text = std::make_shared<const std::string>(std::move(out));
    written->keep_tools_text(tools.shared(), text);
  }
  w.raw(*text);
}

}  // namespace

bool is_carrier_object(const Json& raw) {
  if (!raw.is_object()) return false;
  const Json* carrier = raw.find("carrier");
  return carrier && carrier->is_string() && raw.find("value");
}

void openai_chat_own_steps(Json& body, const ChatRequest& request, const DialectData&) {
  if (request.cache.prompt_key) body.insert_or_assign("prompt_cache_key", *request.cache.prompt_key);
  if (!body.find("store")) body.insert_or_assign("store", false);
}

void openrouter_usage_include(Json& body, const ChatRequest&, const DialectData&) {
  body.insert_or_assign("usage", Json::object({{"include", Json(true)}}));
}

void generic_extra_body(Json& body, const ChatRequest&, const DialectData& data) {
  for (const auto& [key, value] : data.extra_body) body.insert_or_assign(key, value);
}

std::string write_chat_body(const ChatRequest& request, const ChatDialect& dialect, const DialectData& data,
                            const ClientSettings& settings, std::vector<std::string>& warnings,
                            WrittenMessages* written) {
  // The small top-level keys settle their order in a document; the messages, tools and response
  // format are written in their places (null until then), in that order for the warnings.
  Json head = Json::object();
  for (const auto& [key, value] : request.params) head.insert_or_assign(key, value);
  if (request.max_output_tokens) {
    const std::uint64_t cap =
        std::min(*request.max_output_tokens, settings.chat_output_limit.value_or(*request.max_output_tokens));
    head.insert_or_assign(settings.max_completion_tokens ? "max_completion_tokens" : "max_tokens", cap);
  }
  Json thinking = dialect.thinking(data, request.thinking, settings.thinking, warnings);
  for (auto& member : thinking.as_object()) head.insert_or_assign(member.first, std::move(member.second));
  if (dialect.own_steps) dialect.own_steps(head, request, data);
  head.insert_or_assign("model", request.model);
  head.insert_or_assign("messages", Json());
  head.insert_or_assign("stream", true);
  head.insert_or_assign("stream_options", Json::object({{"include_usage", Json(true)}}));
  if (!request.tools.empty()) head.insert_or_assign("tools", Json());
  if (request.response_format) head.insert_or_assign("response_format", Json());

  std::string out;
  JsonWriter w(out);
  w.begin_object();
  for (const auto& member : head.as_object()) {
    const std::string_view key = member.first.view();
    w.key(key);
    if (key == "messages") {
      write_chat_messages(w, request, dialect, settings, warnings, written);
    } else if (key == "tools" && !request.tools.empty()) {
      write_chat_tools(w, request.tools, written);
    } else if (key == "response_format" && request.response_format) {
      w.document(dialect.response_format(*request.response_format, warnings));
    } else {
      w.document(member.second);
    }
  }
  w.end_object();
  return out;
}

}  // namespace vantro::llm::chat
