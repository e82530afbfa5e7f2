// The request summary of the failure log: everything but the content, which is only counted.

#include "vantro/codec/writer.hpp"
#include "vantro/llm/diagnostics.hpp"
#include "vantro/llm/error.hpp"

namespace vantro::llm {
namespace {

void write_meta(codec::JsonWriter& w, const RequestMeta& meta) {
  w.begin_object();
  w.key("session_id");
  w.string(meta.session_id);
  w.key("turn_id");
  w.string(meta.turn_id);
  w.key("round_id");
  w.string(meta.round_id);
  w.key("purpose");
  if (meta.purpose.kind == common::Purpose::Kind::Agent) {
    w.begin_object();
    w.key("agent");
    w.string(meta.purpose.agent);
    w.end_object();
  } else {
    w.string(meta.purpose.as_str());
  }
  w.end_object();
}

void write_thinking(codec::JsonWriter& w, const ThinkingIntent& thinking) {
  w.begin_object();
  w.key("mode");
  w.string(thinking.mode == ThinkingMode::On ? "on" : thinking.mode == ThinkingMode::Off ? "off" : "default");
  if (thinking.effort) {
    w.key("effort");
    w.string(config::to_string(*thinking.effort));
  }
  if (thinking.budget_tokens) {
    w.key("budget_tokens");
    w.unsigned_int(*thinking.budget_tokens);
  }
  w.end_object();
}

void write_format(codec::JsonWriter& w, const std::optional<ResponseFormat>& format) {
  if (!format) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("type");
  if (const auto* schema = std::get_if<JsonSchemaFormat>(&*format)) {
    w.string("json_schema");
    w.key("name");
    w.string(schema->name);
    w.key("schema");
    w.document(schema->schema);
    if (schema->strict) {
      w.key("strict");
      w.boolean(true);
    }
  } else {
    w.string("json");
  }
  w.end_object();
}

void write_cache(codec::JsonWriter& w, const CacheHint& cache) {
  w.begin_object();
  w.key("tools");
  w.boolean(cache.tools);
  w.key("system");
  w.boolean(cache.system);
  w.key("messages");
  w.string(cache.messages == CacheMessages::LatestUser ? "latest_user" : "none");
  if (cache.ttl_seconds) {
    w.key("ttl_seconds");
    w.unsigned_int(*cache.ttl_seconds);
  }
  if (cache.prompt_key) {
    w.key("prompt_key");
    w.string(*cache.prompt_key);
  }
  w.end_object();
}

struct ContentCounts {
  std::uint64_t text_chars = 0;
  std::uint64_t images = 0;
  std::uint64_t image_base64_chars = 0;
  std::uint64_t tool_results = 0;
  std::uint64_t tool_result_files = 0;
  std::uint64_t tool_result_bytes = 0;

  void add(const transcript::ContentPart& part) {
    if (const auto* text = std::get_if<transcript::TextPart>(&part)) {
      text_chars += text->text.size();
    } else if (const auto* reasoning = std::get_if<transcript::ReasoningPart>(&part)) {
      text_chars += reasoning->text.size();
    } else if (const auto* result = std::get_if<transcript::ToolResultPart>(&part)) {
      ++tool_results;
      text_chars += result->content.size();
      tool_result_files += result->files.size();
      for (const auto& file : result->files) tool_result_bytes += file.bytes;
    } else if (const auto* image = std::get_if<transcript::ImagePart>(&part)) {
      ++images;
      if (const auto* data = std::get_if<transcript::image_source::Base64>(&image->source)) {
        image_base64_chars += data->data.size();
      }
    }
  }
};

void write_content(codec::JsonWriter& w, const ChatRequest& request) {
  std::uint64_t system_chars = 0;
  for (const auto& part : request.system) system_chars += part.text.size();
  ContentCounts c;
  for (const auto& message : request.messages) {
    for (const auto& part : message.parts) c.add(part);
  }
  const std::pair<const char*, std::uint64_t> counts[] = {{"system_parts", request.system.size()},
                                                          {"system_chars", system_chars},
                                                          {"messages", request.messages.size()},
                                                          {"text_chars", c.text_chars},
                                                          {"images", c.images},
                                                          {"image_base64_chars", c.image_base64_chars},
                                                          {"tool_results", c.tool_results},
                                                          {"tool_result_files", c.tool_result_files},
                                                          {"tool_result_bytes", c.tool_result_bytes}};
  w.begin_object();
  for (const auto& [key, value] : counts) {
    w.key(key);
    w.unsigned_int(value);
  }
  w.end_object();
}

// The value with every member under a secret-bearing name replaced, at any depth: the text stays
// valid JSON and nothing else is touched.
void write_redacted(codec::JsonWriter& w, const codec::JsonDocument& value) {
  if (value.is_array()) {
    w.begin_array();
    for (const auto& item : value.as_array()) write_redacted(w, item);
    w.end_array();
  } else if (value.is_object()) {
    w.begin_object();
    for (const auto& [key, member] : value.as_object()) {
      w.key(key);
      if (is_secret_key_name(key)) {
        w.string(kRedactedValue);
      } else {
        write_redacted(w, member);
      }
    }
    w.end_object();
  } else {
    w.document(value);
  }
}

}  // namespace

std::string request_summary(const ChatRequest& request) {
  std::string out;
  codec::JsonWriter w(out);
  w.begin_object();
  w.key("model");
  w.string(request.model);
  w.key("meta");
  write_meta(w, request.meta);
  w.key("thinking");
  write_thinking(w, request.thinking);
  w.key("params");
  w.begin_object();
  // Parameters come from configuration and may hold keys or headers; schemas below are logged whole.
  for (const auto& [key, value] : request.params) {
    w.key(key);
    if (is_secret_key_name(key)) {
      w.string(kRedactedValue);
    } else {
      write_redacted(w, value);
    }
  }
  w.end_object();
  w.key("response_format");
  write_format(w, request.response_format);
  w.key("cache");
  write_cache(w, request.cache);
  w.key("tools");
  w.begin_array();
  for (const auto& tool : request.tools) {
    w.begin_object();
    w.key("name");
    w.string(tool.name);
    w.key("description");
    w.string(tool.description);
    w.key("parameters");
    w.document(tool.parameters);
    w.end_object();
  }
  w.end_array();
  w.key("content");
  write_content(w, request);
  w.end_object();
  return out;
}

}  // namespace vantro::llm
