#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vantro/codec/writer.hpp"
#include "vantro/transcript/content_part.hpp"
#include "vantro/transcript/message_part.hpp"
#include "vantro/transcript/task_update_part.hpp"
#include "json_doc.hpp"

namespace vantro::transcript {
namespace {

using testing::doc;

// Reads `input`, writes it back and compares with `written` (the canonical object form); then reads
// the written form again and expects the same value.
template <class T>
void expect_round_trip(std::string_view input, std::string_view written) {
  auto first = T::deserialize(doc(input));
  ASSERT_TRUE(first.has_value()) << input << ": " << first.error().message();
  EXPECT_EQ(codec::to_json(first->serialize()), written) << input;
  auto second = T::deserialize(first->serialize());
  ASSERT_TRUE(second.has_value()) << written;
  EXPECT_EQ(*second, *first) << written;
}

template <class T>
void expect_error(std::string_view input, std::string_view text) {
  auto got = T::deserialize(doc(input));
  ASSERT_FALSE(got.has_value()) << input;
  EXPECT_EQ(got.error().message(), text) << input;
}

TEST(ContentPart, RoundTripsEveryVariantInObjectAndArrayForm) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"type":"text","text":"hi"})", R"({"type":"text","text":"hi"})"},
      {R"({"text":"hi","type":"text","name":5})", R"({"type":"text","text":"hi"})"},
      {R"(["text","hi"])", R"({"type":"text","text":"hi"})"},
      {R"({"type":"text","text":"","raw":null,"truncated":false})", R"({"type":"text","text":""})"},
      {R"(["reasoning","r",{"z":1,"a":[true]},true])",
       R"({"type":"reasoning","text":"r","raw":{"z":1,"a":[true]},"truncated":true})"},
      {R"({"type":"tool_call","calls":[]})", R"({"type":"tool_call","calls":[]})"},
      {R"(["tool_call",[["c1","ls","not json"],{"id":"c2","name":"x","args":"{}","raw":{"k":"v"},"extra":1}]])",
       R"({"type":"tool_call","calls":[{"id":"c1","name":"ls","args":"not json"},)"
       R"({"id":"c2","name":"x","args":"{}","raw":{"k":"v"}}]})"},
      {R"({"type":"tool_result","call_id":"c1","name":"ls","content":"ok"})",
       R"({"type":"tool_result","call_id":"c1","name":"ls","content":"ok"})"},
      {R"(["tool_result","c1","ls","bad",[["a.png","image/png","sha256:zz",18446744073709551615]],true])",
       R"({"type":"tool_result","call_id":"c1","name":"ls","content":"bad","files":[{"name":"a.png",)"
       R"("mime_type":"image/png","object_id":"sha256:zz","bytes":18446744073709551615}],"is_error":true})"},
      {R"({"type":"image","mime_type":"image/png","source":{"path":{"path":"/a b.png"}}})",
       R"({"type":"image","mime_type":"image/png","source":{"path":{"path":"/a b.png"}}})"},
      {R"(["image","image/gif",{"base64":["AAAA"]}])",
       R"({"type":"image","mime_type":"image/gif","source":{"base64":{"data":"AAAA"}}})"},
      {R"({"type":"image","mime_type":"x","source":{"base64":{"data":"!!","junk":0}}})",
       R"({"type":"image","mime_type":"x","source":{"base64":{"data":"!!"}}})"},
  };
  for (const auto& [input, written] : rows) expect_round_trip<ContentPart>(input, written);
}

TEST(ContentPart, FailuresGiveTheirTexts) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum ContentPart"},
      {R"(null)", "invalid type: null, expected internally tagged enum ContentPart"},
      {R"({"text":"a"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"({"type":1,"text":"a"})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"Text","text":"a"})",
       "unknown variant `Text`, expected one of `reasoning`, `text`, `tool_call`, `tool_result`, `image`"},
      {R"({"type":"text"})", "missing field `text`"},
      {R"({"type":"text","text":null})", "invalid type: null, expected a string"},
      {R"({"type":"text","text":"a","truncated":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"tool_call","calls":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"tool_call","calls":[{"id":"a","name":"b"}]})", "missing field `args`"},
      {R"({"type":"tool_call","calls":[["a","b"]]})", "invalid length 2, expected struct ToolCall with 4 elements"},
      {R"(["text"])", "invalid length 0, expected struct TextPart with 3 elements"},
      {R"(["text","a",null,false,1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["tool_call"])", "invalid length 0, expected struct ToolCallPart with 1 element"},
      {R"(["tool_call",[],1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["tool_result","c","n"])", "invalid length 2, expected struct ToolResultPart with 5 elements"},
      {R"(["tool_result","c","n","x",[{"name":"a","mime_type":"m","object_id":"o","bytes":-1}]])",
       "invalid value: integer `-1`, expected u64"},
      {R"(["tool_result","c","n","x",[{"name":"a","mime_type":"m","object_id":"o","bytes":1.5}]])",
       "invalid type: floating point `1.5`, expected u64"},
      {R"(["image","m"])", "invalid length 1, expected struct ImagePart with 2 elements"},
      {R"({"type":"image","mime_type":"m","source":{"file":{"path":"a"}}})",
       "unknown variant `file`, expected `path` or `base64`"},
      {R"({"type":"image","mime_type":"m","source":{}})", "invalid value: map, expected map with a single key"},
      {R"({"type":"image","mime_type":"m","source":{"path":{},"base64":{}}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"image","mime_type":"m","source":{"path":{}}})", "missing field `path`"},
      {R"({"type":"image","mime_type":"m","source":{"base64":{}}})", "missing field `data`"},
      {R"({"type":"image","mime_type":"m","source":{"path":"a"}})",
       "invalid type: string \"a\", expected struct variant ImageSource::Path"},
      {R"({"type":"image","mime_type":"m","source":"path"})", "invalid type: unit variant, expected struct variant"},
      {R"({"type":"image","mime_type":"m","source":"file"})", "unknown variant `file`, expected `path` or `base64`"},
      {R"({"type":"image","mime_type":"m","source":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"type":"image","mime_type":"m","source":{"path":[]}})",
       "invalid length 0, expected struct variant ImageSource::Path with 1 element"},
      {R"({"type":"image","mime_type":"m","source":{"path":["a","b"]}})",
       "invalid length 2, expected 1 element in sequence"},
  };
  for (const auto& [input, text] : rows) expect_error<ContentPart>(input, text);
}

TEST(MessagePart, RoundTripsEveryVariantInObjectAndArrayForm) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"text":"hi","type":"text","name":3})", R"({"type":"text","text":"hi"})"},
      {R"(["skill","review"])", R"({"type":"skill","name":"review"})"},
      {R"({"type":"skill","name":"r","args":null})", R"({"type":"skill","name":"r"})"},
      {R"({"type":"skill","name":"r","args":""})", R"({"type":"skill","name":"r","args":""})"},
      {R"({"type":"skill_load","name":"n","revision":"1","body_object":"nope","path":"/p","loaded_by":"model"})",
       R"({"type":"skill_load","name":"n","revision":"1","body_object":"nope","path":"/p","loaded_by":"model"})"},
      {R"(["skill_load","n","1","b","/p",{"user":null},["hooks"]])",
       R"({"type":"skill_load","name":"n","revision":"1","body_object":"b","path":"/p","loaded_by":"user",)"
       R"("unsupported":["hooks"]})"},
      {R"(["skill_load","n","1","b","/p",{"model":{}}])",
       R"({"type":"skill_load","name":"n","revision":"1","body_object":"b","path":"/p","loaded_by":"model"})"},
      {R"(["skill_invocation","n","a b"])", R"({"type":"skill_invocation","name":"n","args":"a b"})"},
      {R"({"type":"skill_unload","name":"n"})", R"({"type":"skill_unload","name":"n"})"},
      {R"(["file","/tmp/a\"b"])", R"({"type":"file","path":"/tmp/a\"b"})"},
      {R"({"type":"attachment","object_id":"o","name":"a.txt","mime_type":"text/plain","bytes":18446744073709551615})",
       R"({"type":"attachment","object_id":"o","name":"a.txt","mime_type":"text/plain","bytes":18446744073709551615})"},
      {R"({"type":"task_update","update":["t1","running"]})",
       R"({"type":"task_update","update":{"task_id":"t1","state":"running"}})"},
  };
  for (const auto& [input, written] : rows) expect_round_trip<MessagePart>(input, written);
}

TEST(MessagePart, FailuresGiveTheirTexts) {
  const std::string all =
      "expected one of `text`, `skill`, `skill_load`, `skill_invocation`, `skill_unload`, `file`, `attachment`, "
      "`task_update`";
  const std::string load = R"({"type":"skill_load","name":"n","revision":"1","body_object":"b","path":"/p",)";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"(1)", "invalid type: integer `1`, expected internally tagged enum MessagePart"},
      {R"({"name":"x"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"([1,"x"])", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"Text","text":"a"})", "unknown variant `Text`, " + all},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {load + R"("loaded_by":"agent"})", "unknown variant `agent`, expected `user` or `model`"},
      {load + R"("loaded_by":{}})", "invalid value: map, expected map with a single key"},
      {load + R"("loaded_by":{"user":1}})", "invalid type: integer `1`, expected unit"},
      {load + R"("loaded_by":true})", "invalid type: boolean `true`, expected string or map"},
      {load + R"("loaded_by":"user","unsupported":null})", "invalid type: null, expected a sequence"},
      {load + R"("unsupported":[]})", "missing field `loaded_by`"},
      {R"({"type":"attachment","object_id":"o","name":"a","mime_type":"m","bytes":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"attachment","object_id":"o","name":"a","mime_type":"m","bytes":12.5})",
       "invalid type: floating point `12.5`, expected u64"},
      {R"({"type":"attachment","object_id":"o","name":"a","mime_type":"m"})", "missing field `bytes`"},
      {R"(["skill"])", "invalid length 0, expected struct variant MessagePart::Skill with 2 elements"},
      {R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["skill_load","n","1","b"])",
       "invalid length 3, expected struct variant MessagePart::SkillLoad with 6 elements"},
      {R"(["attachment","o"])", "invalid length 1, expected struct variant MessagePart::Attachment with 4 elements"},
      {R"({"type":"task_update","update":"t1"})", "invalid type: string \"t1\", expected struct TaskUpdatePart"},
  };
  for (const auto& [input, text] : rows) expect_error<MessagePart>(input, text);
}

TEST(TaskUpdatePart, ReadsAndWritesItsForms) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"state":"","task_id":"t","summary":null,"exit_code":3})", R"({"task_id":"t","state":""})"},
      {R"(["t","done","s","0190A5B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B","cmd","p","/w","a","src","job"])",
       R"({"task_id":"t","state":"done","summary":"s","child_session_id":"0190a5b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",)"
       R"("command":"cmd","preview":"p","cwd":"/w","agent":"a","source":"src","job_title":"job"})"},
      {R"(["t","done",null,null,"cmd"])", R"({"task_id":"t","state":"done","command":"cmd"})"},
  };
  for (const auto& [input, written] : rows) expect_round_trip<TaskUpdatePart>(input, written);
}

TEST(TaskUpdatePart, FailuresGiveTheirTexts) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"task_id":null,"state":"s"})", "invalid type: null, expected a string"},
      {R"({"task_id":"t"})", "missing field `state`"},
      {R"({})", "missing field `task_id`"},
      {R"(["t"])", "invalid length 1, expected struct TaskUpdatePart with 10 elements"},
      {R"(["t","s",null,null,null,null,null,null,null,null,null])",
       "invalid length 11, expected fewer elements in array"},
      {R"({"task_id":"t","state":"s","child_session_id":5})", "invalid type: integer `5`, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct TaskUpdatePart"},
  };
  for (const auto& [input, text] : rows) expect_error<TaskUpdatePart>(input, text);

  auto bad_id = TaskUpdatePart::deserialize(doc(R"({"task_id":"t","state":"s","child_session_id":"x"})"));
  ASSERT_FALSE(bad_id.has_value());
  EXPECT_EQ(bad_id.error().message(), common::SessionId::from_str("x").error().message());
}

}  // namespace
}  // namespace vantro::transcript
