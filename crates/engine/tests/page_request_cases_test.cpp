// The requests the page sends as command arguments (memory and workspace requests, interaction decisions, an
// OpenAI-compatible provider's records) and the provider and model records of the configuration view: object
// and array forms, defaults, null, widths, timestamps, the texts of every refusal, and what the writers leave out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api_record_forms.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/form_json.hpp"
#include "vantro/config/codecs.hpp"
#include "vantro/engine/api/config_records.hpp"
#include "vantro/engine/api/memory_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/engine/api/workspace_git_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"
#include "vantro/transcript/interaction.hpp"

namespace vantro::engine::page_request_cases_test {
namespace {

using record_forms::expect_forms;
using record_forms::From;

constexpr std::string_view kWs = "01890a5d-ac96-774b-bcce-b302099a8057";
const std::string kByPath = R"({"by":"path","root":"/w"})";

TEST(PageRequestCases, ArgumentRecordsAndTheirTexts) {
  const std::string fact = R"("category":"goal","fact":"f","source_quote":"q")";
  expect_forms<api::MemoryAddReq>(
      {
          {"null", "invalid type: null, expected struct MemoryAddReq"},
          {"{}", "missing field `scope`"},
          {R"({"Scope":"global",)" + fact + "}", "missing field `scope`"},
          {R"({"scope":"global","x":[1,{}],"y":null,)" + fact + "}",
           R"({"scope":"global","category":"goal","fact":"f","source_quote":"q"})"},
          {R"({"scope":"global","category":"goal","fact":5,"source_quote":"q"})",
           "invalid type: integer `5`, expected a string"},
          {R"({"scope":"global","category":"goal","fact":1.5,"source_quote":"q"})",
           "invalid type: floating point `1.5`, expected a string"},
          {R"({"scope":"global","category":"goal","fact":[],"source_quote":"q"})",
           "invalid type: sequence, expected a string"},
          // The first bad value in the object's own order is the one told.
          {R"({"source_quote":1,"scope":"team","category":"goal","fact":"f"})",
           "invalid type: integer `1`, expected a string"},
          {R"(["global",null,"goal","f","q",null,null,1])", "invalid length 8, expected fewer elements in array"},
      },
      From::page);
}

// A request's unions are named; the parts of a submission are buffered first and may be named by position.
TEST(PageRequestCases, UnionsOfRequestsAreNamedButASubmissionsPartsMayBePositions) {
  const std::string head = R"({"submission_id":"s","session_id":"t","client_request_id":"c","delivery":"queue",)";
  expect_forms<api::Submission>(
      {
          {head + R"("parts":[{"type":0,"text":"x"}]})",
           R"({"submission_id":"s","session_id":"t","client_request_id":"c","parts":[{"type":"text","text":"x"}],)"
           R"("delivery":"queue"})"},
          {head + R"("parts":[{"type":8}]})", "invalid value: integer `8`, expected variant index 0 <= i < 8"},
          {head + R"("parts":[["text","x",1]]})", "invalid length 2, expected 1 element in sequence"},
      },
      From::page);
  expect_forms<api::WorkspaceFileReadReq>({{R"({"workspace":{"by":0,"workspace_id":"w"},"path":"a"})",
                                            "invalid type: integer `0`, expected variant identifier"}},
                                          From::page);
}

TEST(PageRequestCases, WorkspaceSelectorsAndFileRequests) {
  const std::string list = R"({"workspace":)" + kByPath + R"(,"path":""})";
  const std::string ws = std::string(kWs);
  expect_forms<api::WorkspaceFileListReq>(
      {
          {R"({"workspace":)" + kByPath + "}", list},
          {R"({"workspace":)" + kByPath + R"(,"path":null})", "invalid type: null, expected a string"},
          {R"({"workspace":{"root":"/w","by":"path"}})", list},
          {R"({"workspace":{"by":"Path","root":"/w"}})", "unknown variant `Path`, expected `id` or `path`"},
          {R"({"workspace":{"by":1,"root":"/w"}})", "invalid type: integer `1`, expected variant identifier"},
          {R"({"workspace":{"by":"id","workspace_id":"abc"}})", R"(malformed WorkspaceId: "abc")"},
          {R"({"workspace":{"by":"id","workspace_id":")" + ws + R"(","x":1}})",
           R"({"workspace":{"by":"id","workspace_id":")" + ws + R"("},"path":""})"},
          {R"({"workspace":{"by":"id"}})", "missing field `workspace_id`"},
          {R"({"workspace":{"by":"path"}})", "missing field `root`"},
          {R"({"workspace":{"root":"/w"}})", "missing field `by`"},
          {R"({"workspace":"/w"})", R"(invalid type: string "/w", expected internally tagged enum WorkspaceSelector)"},
          {R"({"workspace":["path","/w"]})", list},
      },
      From::page);
  expect_forms<api::WorkspaceFileSearchReq>(
      {
          {R"({"workspace":)" + kByPath + "}", R"({"workspace":)" + kByPath + R"(,"query":""})"},
          {R"({"workspace":)" + kByPath + R"(,"query":null})", "invalid type: null, expected a string"},
          {R"({"workspace":)" + kByPath + R"(,"limit":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
      },
      From::page);
  const std::string write_head = R"({"workspace":)" + kByPath + R"(,"path":"a","content":"x")";
  expect_forms<api::WorkspaceFileWriteReq>(
      {
          {write_head + R"(,"expected_modified_at":null})", write_head + "}"},
          {write_head + R"(,"expected_modified_at":"2024-05-01"})", "premature end of input"},
          {write_head + R"(,"expected_modified_at":0})",
           "invalid type: integer `0`, expected an RFC 3339 formatted date and time string"},
          {write_head + R"(,"expected_modified_at":"2024-05-01 10:00:00+02:00"})",
           write_head + R"(,"expected_modified_at":"2024-05-01T08:00:00Z"})"},
      },
      From::page);
  expect_forms<api::WorkspaceFileReadReq>({{R"({"workspace":)" + kByPath + "}", "missing field `path`"}}, From::page);
  expect_forms<api::WorkspaceFileCreateReq>({{R"({"workspace":)" + kByPath + R"(,"path":"d","kind":"folder"})",
                                              "unknown variant `folder`, expected `file` or `directory`"}},
                                            From::page);
}

TEST(PageRequestCases, GitAndUpdateRequests) {
  const std::string ws = std::string(kWs);
  expect_forms<api::WorkspaceGitSyncReq>(
      {
          {R"({"workspace":)" + kByPath + R"(,"action":{"pull":null}})",
           R"({"workspace":)" + kByPath + R"(,"action":"pull"})"},
          {R"({"workspace":)" + kByPath + R"(,"action":"merge"})",
           "unknown variant `merge`, expected one of `fetch`, `pull`, `push`"},
      },
      From::page);
  expect_forms<api::WorkspaceGitBranchReq>(
      {
          {R"({"workspace":)" + kByPath + "}", "missing field `action`"},
          {R"({"workspace":)" + kByPath + R"(,"action":"create","branch":"b","start_point":null})",
           R"({"workspace":)" + kByPath + R"(,"action":"create","branch":"b"})"},
          {R"({"workspace":)" + kByPath + R"(,"action":"switch","branch":"b"})",
           "unknown variant `switch`, expected `checkout` or `create`"},
      },
      From::page);
  expect_forms<api::WorkspaceGitGenerateCommitMessageReq>(
      {{R"({"workspace":)" + kByPath + R"(,"session_id":"abc"})", R"(malformed SessionId: "abc")"}}, From::page);
  const std::string only_id = R"({"workspace_id":")" + ws + R"("})";
  const std::string id_head = R"({"workspace_id":")" + ws + R"(",)";
  expect_forms<api::WorkspaceUpdateReq>(
      {
          {only_id, only_id},
          {id_head + R"("sort_order":-1})", id_head + R"("sort_order":-1})"},
          {id_head + R"("sort_order":2147483648})", "invalid value: integer `2147483648`, expected i32"},
          {id_head + R"("tools":{"mode":"only"}})", "missing field `tools`"},
          {id_head + R"("tools":{"mode":"all","tools":["x"]}})", id_head + R"("tools":{"mode":"all"}})"},
          {id_head + R"("tools":{"mode":"some"}})", "unknown variant `some`, expected `all` or `only`"},
          {id_head + R"("tools":{}})", "missing field `mode`"},
          {id_head + R"("tools":null})", only_id},
          {id_head + R"("tools":5})",
           "invalid type: integer `5`, expected internally tagged enum WorkspaceToolsUpdate"},
      },
      From::page);
}

TEST(PageRequestCases, InteractionDecisionsAndForms) {
  expect_forms<transcript::InteractionDecision>(
      {
          {R"({"type":"cancelled","note":1})", R"({"type":"cancelled"})"},
          {R"({"type":"deny"})", R"({"type":"deny"})"},
          {R"({"type":"deny","reason":null})", R"({"type":"deny"})"},
          {R"({"type":"allow"})", "missing field `scope`"},
          {R"({"type":"allow","scope":"session"})", R"({"type":"allow","scope":"session"})"},
          {R"({"type":"allow","scope":{"workspace":null}})", R"({"type":"allow","scope":"workspace"})"},
          {R"({"type":"allow","scope":{"workspace":1}})", "invalid type: integer `1`, expected unit"},
          {R"({"type":"allow","scope":3})", "invalid type: integer `3`, expected string or map"},
          {R"({"type":"submitted","values":{"b":{"kind":"text","value":"x"},"a":{"kind":"bool","value":true}}})",
           R"({"type":"submitted","values":{"a":{"kind":"bool","value":true},"b":{"kind":"text","value":"x"}}})"},
          {R"(["allow"])", "invalid length 0, expected struct variant InteractionDecision::Allow with 2 elements"},
          {R"("allow")", R"(invalid type: string "allow", expected internally tagged enum InteractionDecision)"},
      },
      From::page);
  // A form's fields and values reach the desktop inside a union's buffered body (an event's interaction, a
  // control command's decision).
  expect_forms<common::FieldValue>(
      {
          {R"({"kind":"bool","value":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
          {R"({"value":3,"kind":"number"})", R"({"kind":"number","value":3.0})"},
          {R"(["choices",["x","y"]])", R"({"kind":"choices","value":["x","y"]})"},
          {R"([4,["x","y"]])", R"({"kind":"choices","value":["x","y"]})"},
          {R"({"kind":4,"value":["x"]})", "invalid type: integer `4`, expected string or map"},
          {R"({"kind":"text"})", "missing field `value`"},
          {R"({"value":"x"})", "missing field `kind`"},
          {"{}", "missing field `kind`"},
          {R"({"kind":"text","kind":"text"})", "duplicate field `kind`"},
          {R"({"value":1,"value":1})", "duplicate field `value`"},
          {R"({"kind":"text","value":"x","value":"y"})", "duplicate field `value`"},
          {"[]", "invalid length 0, expected adjacently tagged enum FieldValue"},
          {R"(["text"])", "invalid length 1, expected adjacently tagged enum FieldValue"},
          {R"(["text","x",1])", "invalid length 3, expected 2 elements in sequence"},
          {R"([5,"x"])", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
          {R"([null,"x"])", "invalid type: null, expected variant identifier"},
          {"5", "invalid type: integer `5`, expected adjacently tagged enum FieldValue"},
      },
      From::buffered);
  const std::string_view field = R"({"key":"name","label":"Name","required":false,"control":{"control":"input"}})";
  expect_forms<common::FormField>(
      {
          {R"({"key":"name","label":"Name","control":{"control":"input"}})", field},
          {R"({"key":"name","label":"Name"})", "missing field `control`"},
          {R"({"key":"name","label":"Name","control":{}})", "missing field `control`"},
          {R"({"key":"k","label":"l","control":{"control":"slider"}})",
           "unknown variant `slider`, expected one of `input`, `textarea`, `select`, `multi_select`, `confirm`, "
           "`number`, `path`"},
          {R"({"key":"k","label":"l","control":{"control":"textarea","rows":70000}})",
           "invalid value: integer `70000`, expected u16"},
          {R"({"key":"k","label":"l","control":{"control":7}})",
           "invalid value: integer `7`, expected variant index 0 <= i < 7"},
          {R"({"key":"k","label":"l","control":{"control":"select","options":[]}})",
           R"({"key":"k","label":"l","required":false,"control":{"control":"select","options":[]}})"},
          {R"({"key":"k","label":"l","control":{"control":"select","options":[],"free_text":true}})",
           R"({"key":"k","label":"l","required":false,"control":{"control":"select","options":[],"free_text":true}})"},
          {R"({"key":"k","label":"l","control":{"control":"select","options":[],"free_text":null}})",
           "invalid type: null, expected a boolean"},
          {R"({"key":"k","label":"l","control":{"control":"number"}})",
           R"({"key":"k","label":"l","required":false,"control":{"control":"number","integer":false}})"},
          {R"({"key":"k","label":"l","control":{"control":"path"}})",
           R"({"key":"k","label":"l","required":false,"control":{"control":"path","directory":false,"must_exist":false}})"},
          {R"({"key":"k","label":"l","required":null,"control":{"control":"input"}})",
           "invalid type: null, expected a boolean"},
      },
      From::buffered);
  expect_forms<transcript::InteractionBody>(
      {
          {R"({"type":"permission","tool":"shell","args_preview":"ls","reason":"why","caveats":[],"offered_scopes":[]})",
           R"({"type":"permission","tool":"shell","args_preview":"ls","reason":"why","offered_scopes":[]})"},
          {R"(["permission","shell","ls","why"])",
           "invalid length 4, expected struct variant InteractionBody::Permission with 6 elements"},
          {R"({"type":"permission","tool":"shell","args_preview":"ls","reason":"why","caveats":null,"offered_scopes":[]})",
           "invalid type: null, expected a sequence"},
      },
      From::page);
  // The too-short and wrong-type texts of each body.
  expect_forms<transcript::InteractionBody>(
      {
          {R"(["form"])", "invalid length 0, expected struct Form with 5 elements"},
          {R"(["env_passthrough","s"])",
           "invalid length 1, expected struct variant InteractionBody::EnvPassthrough with 3 elements"},
          {R"(["form","t",null,[[]]])", "invalid length 0, expected struct FormField with 5 elements"},
          {R"(["form","t",null,[["k","l",null,false,["select"]]]])",
           "invalid length 0, expected struct variant Control::Select with 3 elements"},
          {R"(["form","t",null,[["k","l",null,false,["multi_select",[[]]]]]])",
           "invalid length 0, expected struct Choice with 3 elements"},
          {R"(["form","t",null,[["k","l",null,false,["multi_select"]]]])",
           "invalid length 0, expected struct variant Control::MultiSelect with 4 elements"},
          {R"({"type":"form","title":"t","fields":[{"key":"k","label":"l","control":{"control":"input","max_len":-1}}]})",
           "invalid value: integer `-1`, expected usize"},
          {R"({"type":"form","title":"t","fields":[{"key":"k","label":"l","control":{"control":"confirm","default":1}}]})",
           "invalid type: integer `1`, expected a boolean"},
          {R"({"type":"form","title":"t","fields":5})", "invalid type: integer `5`, expected a sequence"},
          {R"({"type":"permission","tool":1})", "invalid type: integer `1`, expected a string"},
          {R"({"type":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
          {R"("form")", R"(invalid type: string "form", expected internally tagged enum InteractionBody)"},
      },
      From::buffered);
  expect_forms<transcript::InteractionDecision>(
      {
          {R"(["submitted"])", "invalid length 0, expected struct FormAnswer with 1 element"},
          {R"({"type":"allow","scope":"once","source":"human"})",
           "unknown variant `human`, expected one of `rule`, `grant`, `model`, `deep_model`, `user`"},
          {R"({"type":"allow","scope":"once","source":"deep_model"})",
           R"({"type":"allow","scope":"once","source":"deep_model"})"},
          {R"(["cancelled",1])", "invalid length 1, expected 0 elements in sequence"},
      },
      From::buffered);
  // From reply text the tag is a name only.
  expect_forms<transcript::InteractionBody>({
      {R"({"type":0,"tool":"shell"})", "invalid type: integer `0`, expected variant identifier"},
  });
}

TEST(PageRequestCases, ProviderAndModelRecordsOfTheConfigurationView) {
  api::ProviderConfig bare;
  bare.provider_id = "p";
  bare.sdk = config::Sdk::OpenAiGeneric;
  bare.origin = api::ProviderOrigin::user;
  EXPECT_EQ(codec::write_json(bare), R"({"provider_id":"p","sdk":"openai_generic","models":[],"origin":"user"})");
  bare.wiring.auth_header = "x-api-key";
  EXPECT_EQ(codec::write_json(bare),
            R"({"provider_id":"p","sdk":"openai_generic","wiring":{"auth_header":"x-api-key"},"models":[],)"
            R"("origin":"user"})");
  api::ModelConfig model;
  model.model_id = "m";
  model.context_window = 128000;
  EXPECT_EQ(codec::write_json(model),
            R"({"model_id":"m","context_window":128000,"capabilities":{"thinking":{"supported":false,)"
            R"("can_disable":false,"budget":false}}})");
  config::Wiring wiring;
  wiring.headers["b"] = "2";
  wiring.headers["a"] = "1";
  EXPECT_EQ(codec::write_json(wiring), R"({"headers":{"a":"1","b":"2"}})");

  expect_forms<config::Pricing>(
      {
          {"[3,null,null,15]", R"({"input_per_m":3.0,"output_per_m":15.0,"currency":"USD"})"},
          {"[3]", "invalid length 3, expected struct Pricing with 5 elements"},
          {"[3,null]", "invalid length 3, expected struct Pricing with 5 elements"},
          {"[]", "invalid length 0, expected struct Pricing with 5 elements"},
      },
      From::page);
  expect_forms<config::GenericOpenAiDialect>(
      {
          {"[]", R"({"think_tags":false,"usage_fields":{}})"},
          {"[null,false,null,{},null,null,null]", "invalid type: null, expected struct UsageFieldMap"},
          {R"({"effort_map":{"huge":1}})",
           "unknown variant `huge`, expected one of `minimal`, `low`, `medium`, `high`, `xhigh`, `max`"},
      },
      From::page);
  expect_forms<config::Wiring>(
      {{R"({"other":1})", "unknown field `other`, expected one of `auth_header`, `query`, `headers`"}}, From::page);
  // The nested records of a provider's request: null is none, as the key left out.
  expect_forms<api::OpenAiCompatibleProviderReq>(
      {
          {R"({"provider_id":"p","base_url":"u","generic":null,"wiring":null,"thinking":null,"pricing":null})",
           R"({"provider_id":"p","base_url":"u"})"},
      },
      From::page);
  expect_forms<std::optional<config::Tier>>(
      {
          {"null", "null"},
          {R"("main")", R"("main")"},
          {R"({"main":null})", R"("main")"},
          {R"({"main":true})", "invalid type: boolean `true`, expected unit"},
          {R"("MAIN")", "unknown variant `MAIN`, expected one of `light`, `main`, `thinking`"},
      },
      From::page);
  expect_forms<config::Sdk>({
      {R"({"bedrock":null})", R"("bedrock")"},
      {R"( { "bedrock" : null } )", R"("bedrock")"},
  });
  EXPECT_FALSE(codec::read_json<config::Sdk>(R"({"bedrock":0})"));
}

}  // namespace
}  // namespace vantro::engine::page_request_cases_test
