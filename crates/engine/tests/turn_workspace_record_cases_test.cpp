// The submission, turn, interaction, workspace and Git records as the page and a peer send them: the
// positional forms and their lengths, the names each enumeration lists, integers given as variant positions
// and what the writers leave out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api_record_forms.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/form_json.hpp"
#include "vantro/config/codecs.hpp"
#include "vantro/engine/api/session_records.hpp"
#include "vantro/engine/api/turn_records.hpp"
#include "vantro/engine/api/workspace_git_records.hpp"
#include "vantro/engine/api/workspace_records.hpp"
#include "vantro/transcript/interaction.hpp"
#include "vantro/transcript/message_part.hpp"

namespace vantro::engine::turn_workspace_record_cases_test {
namespace {

using record_forms::expect_forms;
using record_forms::From;

constexpr std::string_view kWs = "0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b";

std::string with_ws(std::string_view text) {
  std::string out(text);
  for (auto at = out.find("WS"); at != std::string::npos; at = out.find("WS", at)) out.replace(at, 2, kWs);
  return out;
}

TEST(TurnWorkspaceRecordCases, MessagePartsByPosition) {
  expect_forms<transcript::MessagePart>(
      {
          {R"(["text"])", "invalid length 0, expected struct variant MessagePart::Text with 1 element"},
          {R"(["skill"])", "invalid length 0, expected struct variant MessagePart::Skill with 2 elements"},
          {R"(["skill","s"])", R"({"type":"skill","name":"s"})"},
          {R"(["skill_load","n","r","o"])",
           "invalid length 3, expected struct variant MessagePart::SkillLoad with 6 elements"},
          {R"(["skill_load","n","r","o","p","model"])",
           R"({"type":"skill_load","name":"n","revision":"r","body_object":"o","path":"p","loaded_by":"model"})"},
          {R"({"type":"skill_load","name":"n","revision":"r","body_object":"o","path":"p","loaded_by":"user",)"
           R"("args":"x","unsupported":[]})",
           R"({"type":"skill_load","name":"n","revision":"r","body_object":"o","path":"p","loaded_by":"user"})"},
          {R"(["skill_load","n","r","o","p","robot"])", "unknown variant `robot`, expected `user` or `model`"},
          {R"(["skill_invocation"])",
           "invalid length 0, expected struct variant MessagePart::SkillInvocation with 2 elements"},
          {R"(["skill_unload"])", "invalid length 0, expected struct variant MessagePart::SkillUnload with 1 element"},
          {R"(["file"])", "invalid length 0, expected struct variant MessagePart::File with 1 element"},
          {R"(["attachment","o","n","m"])",
           "invalid length 3, expected struct variant MessagePart::Attachment with 4 elements"},
          {R"(["attachment","o","n","m",0])",
           R"({"type":"attachment","object_id":"o","name":"n","mime_type":"m","bytes":0})"},
          {R"(["task_update"])", "invalid length 0, expected struct variant MessagePart::TaskUpdate with 1 element"},
          {R"({"type":"Text","text":"x"})",
           "unknown variant `Text`, expected one of `text`, `skill`, `skill_load`, `skill_invocation`, "
           "`skill_unload`, `file`, `attachment`, `task_update`"},
          {R"("text")", R"(invalid type: string "text", expected internally tagged enum MessagePart)"},
      },
      From::buffered);
}

TEST(TurnWorkspaceRecordCases, SubmissionsAndThinkingFromThePage) {
  const std::string_view five = R"({"submission_id":"a","session_id":"s","client_request_id":"c","parts":[],)"
                                R"("delivery":"steer"})";
  expect_forms<api::Submission>(
      {
          {five, five},
          {R"(["a","s","c",[],"steer"])", five},
          {R"(["a","s","c",[]])", "invalid length 4, expected struct Submission with 7 elements"},
          {R"({"submission_id":"a","session_id":"s","client_request_id":"c","parts":[]})", "missing field `delivery`"},
          {R"({"parts":[]})", "missing field `submission_id`"},
          {R"({"submission_id":"a","session_id":"s","client_request_id":"c","parts":[],"delivery":"Queue"})",
           "unknown variant `Queue`, expected `steer` or `queue`"},
          {R"({"submission_id":"a","session_id":"s","client_request_id":"c","parts":[],"delivery":{"queue":1}})",
           "invalid type: integer `1`, expected unit"},
          {R"({"submission_id":"a","session_id":"s","client_request_id":"c","parts":[],"delivery":"queue",)"
           R"("thinking":{"mode":"on","effort":"xhigh","budget_tokens":2048}})",
           R"({"submission_id":"a","session_id":"s","client_request_id":"c","parts":[],"delivery":"queue",)"
           R"("thinking":{"mode":"on","effort":"xhigh","budget_tokens":2048}})"},
      },
      From::page);
  expect_forms<api::ThinkingIntent>(
      {
          {R"({"mode":"default"})", R"({"mode":"default"})"},
          {R"({"mode":"off","effort":null,"budget_tokens":null})", R"({"mode":"off"})"},
          {R"({"effort":"low"})", "missing field `mode`"},
          {R"({"mode":"auto"})", "unknown variant `auto`, expected one of `on`, `off`, `default`"},
          {R"({"mode":"on","effort":"extreme"})",
           "unknown variant `extreme`, expected one of `minimal`, `low`, `medium`, `high`, `xhigh`, `max`"},
          {R"({"mode":"on","budget_tokens":4294967296})", "invalid value: integer `4294967296`, expected u32"},
          {R"([])", "invalid length 0, expected struct ThinkingIntent with 3 elements"},
          {R"(["on","max"])", R"({"mode":"on","effort":"max"})"},
      },
      From::page);
  expect_forms<api::Command>(
      {
          {R"({"command":"Fork","session_id":"s","keep_through_turn":1})",
           "unknown variant `Fork`, expected one of `cancel_turn`, `compact_context`, `answer_interaction`, "
           "`retarget_submission`, `cancel_submission`, `rewind`, `fork`"},
          {R"({"command":"retarget_submission","submission_id":"x","delivery":"steer"})",
           R"({"command":"retarget_submission","submission_id":"x","delivery":"steer"})"},
          {R"(5)", "invalid type: integer `5`, expected internally tagged enum Command"},
      },
      From::page);
}

// The written fraction is as short as the sub-second part allows: none, 3, 6 or 9 digits.
TEST(TurnWorkspaceRecordCases, FileTimesWrittenBack) {
  const std::string head = R"({"path":"a","content":"","bytes":0,"modified_at":")";
  expect_forms<api::WorkspaceFileText>({
      {head + R"(2025-03-01T08:05:09.120Z"})", head + R"(2025-03-01T08:05:09.120Z"})"},
      {head + R"(2025-03-01T08:05:09.0005Z"})", head + R"(2025-03-01T08:05:09.000500Z"})"},
      {head + R"(2025-03-01T08:05:09.000000007Z"})", head + R"(2025-03-01T08:05:09.000000007Z"})"},
      {head + R"(2025-03-01T08:05:09.000Z"})", head + R"(2025-03-01T08:05:09Z"})"},
      {head + R"(2016-12-31T23:59:60.5Z"})", head + R"(2016-12-31T23:59:60.500Z"})"},
      {head + R"(2025-03-01T08:05:09"})", "premature end of input"},
  });
}

TEST(TurnWorkspaceRecordCases, AcknowledgementsFromReplyText) {
  expect_forms<api::SubmitAck>({
      {"", "EOF while parsing a value"},
      {"null", "invalid type: null, expected internally tagged enum SubmitAck"},
      {R"("accepted")", R"(invalid type: string "accepted", expected internally tagged enum SubmitAck)"},
      {"[]", "missing field `status`"},
      {R"({"submission_id":"s"})", "missing field `status`"},
      {R"({"submission_id":"s","status":"accepted"})", R"({"status":"accepted","submission_id":"s"})"},
      {R"({"status":0,"submission_id":"s"})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"status":"queued"})",
       "unknown variant `queued`, expected one of `accepted`, `duplicate`, `unsupported_input`, `rejected`"},
      {R"({"status":"duplicate"})", "missing field `submission_id`"},
      {R"(["rejected"])", "invalid length 0, expected struct variant SubmitAck::Rejected with 1 element"},
  });
  expect_forms<api::Command>({{"[]", "missing field `command`"}}, From::page);
  expect_forms<api::TurnPhase>({
      {R"({"awaiting_input":null})", R"("awaiting_input")"},
      {R"("Ended")", "unknown variant `Ended`, expected one of `running`, `awaiting_input`, `ended`"},
      {"1", "expected value"},
  });
}

TEST(TurnWorkspaceRecordCases, PendingSubmissionsAndRoles) {
  expect_forms<api::PendingSubmission>({
      {R"({"submission_id":"x","parts":[{"type":"text","text":"hi"}],"origin":"robot"})",
       "unknown variant `robot`, expected `user` or `task`"},
      {R"(["x",[{"type":"skill","name":"s"}]])",
       "unknown variant `skill`, expected one of `text`, `file`, `attachment`"},
      {R"(5)", "invalid type: integer `5`, expected struct PendingSubmission"},
  });
  config::RoleSettings plain;
  plain.models = {"m"};
  EXPECT_EQ(codec::write_json(plain), R"({"models":["m"],"params":{},"thinking":null})");
  expect_forms<config::RoleSettings>({
      {R"({"models":[],"params":{"b":1,"a":2},"thinking":null})",
       R"({"models":[],"params":{"a":2,"b":1},"thinking":null})"},
      {R"({"models":[],"params":{},"thinking":"default"})", "unknown variant `default`, expected `on` or `off`"},
      {R"({"models":[],"params":{"a":1,"a":{"b":[2]}},"thinking":"on"})",
       R"({"models":[],"params":{"a":{"b":[2]}},"thinking":"on"})"},
  });
}

TEST(TurnWorkspaceRecordCases, InteractionVariantsByPosition) {
  expect_forms<transcript::InteractionBody>(
      {
          {R"({"type":2,"title":"t","fields":[]})", R"({"type":"form","title":"t","fields":[]})"},
          {R"({"type":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
          {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
          {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      },
      From::buffered);
  expect_forms<transcript::InteractionDecision>(
      {
          {R"({"type":2,"values":{}})", R"({"type":"submitted","values":{}})"},
          {R"({"type":4})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      },
      From::buffered);
  expect_forms<common::Control>(
      {
          {R"({"control":2,"options":[]})", R"({"control":"select","options":[]})"},
          {R"({"control":7})", "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      },
      From::buffered);
  expect_forms<common::FieldValue>(
      {
          // The kind's position stands only in the array form; in an object the tag is a name.
          {R"([2,true])", R"({"kind":"bool","value":true})"},
          {R"([5,true])", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      },
      From::buffered);
  expect_forms<transcript::InteractionBody>({
      {R"({"type":2,"title":"t","fields":[]})", "invalid type: integer `2`, expected variant identifier"},
  });
}

TEST(TurnWorkspaceRecordCases, SessionRepliesWritten) {
  const std::string summary = with_ws(R"({"session_id":"WS","workspace_id":"WS","agent_paths":[],)"
                                      R"("created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z",)"
                                      R"("turn_count":0})");
  expect_forms<api::SessionSummary>({
      {summary, summary},
      {with_ws(R"({"session_id":"WS","workspace_id":"WS","agent_paths":[],"title":null,"title_source":null,)"
               R"("model_ref":null,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z",)"
               R"("last_message_at":null,"turn_count":0,"live_turn_id":null,"archived_at":null})"),
       summary},
      {"[]", "invalid length 0, expected struct SessionSummary with 12 elements"},
  });
  expect_forms<api::TurnState>({
      {with_ws(R"(["WS","WS","running","2026-01-01T00:00:00Z"])"),
       "invalid length 6, expected struct TurnState with 8 elements"},
      {with_ws(R"({"turn_id":"WS","session_id":"WS","phase":"ended","started_at":"2026-01-01T00:00:00Z",)"
               R"("status":"completed"})"),
       "missing field `stats`"},
  });
  expect_forms<api::PendingInteraction>({
      {"[]", "invalid length 0, expected struct PendingInteraction with 3 elements"},
      {R"({"interaction_id":"i","body":{"type":"form"},"asked_at":"2026-01-01T00:00:00Z"})", "missing field `title`"},
  });
  expect_forms<api::ModelSelection>({
      {R"({"model_ref":null,"source":"none","models_configured":true,"has_usable_credential":false})",
       R"({"source":"none","models_configured":true,"has_usable_credential":false})"},
      {R"({"source":"auto"})", "unknown variant `auto`, expected one of `session`, `default`, `first_usable`, `none`"},
      {R"({"source":"none","models_configured":true})", "missing field `has_usable_credential`"},
      {R"([null,"default",true])", "invalid length 3, expected struct ModelSelection with 4 elements"},
  });
  expect_forms<api::SessionSearchHit>({
      {R"({"turn_seq":1})", "missing field `session`"},
      {"[" + summary + R"(,4294967296])", "invalid value: integer `4294967296`, expected u32"},
      {"[" + summary + R"(,1,"notice"])", "invalid length 3, expected struct SessionSearchHit with 5 elements"},
  });
}

TEST(TurnWorkspaceRecordCases, WorkspaceSelectorsToolListsAndRequests) {
  expect_forms<api::WorkspaceToolsUpdate>(
      {
          {R"({"tools":["x"],"mode":"all"})", R"({"mode":"all"})"},
          {R"({"mode":"only"})", "missing field `tools`"},
          {R"({"mode":"only","tools":[]})", R"({"mode":"only","tools":[]})"},
          {R"({"mode":"some"})", "unknown variant `some`, expected `all` or `only`"},
          {R"({"tools":[]})", "missing field `mode`"},
          {R"("all")", R"(invalid type: string "all", expected internally tagged enum WorkspaceToolsUpdate)"},
          {R"(["only"])", "invalid length 0, expected struct variant WorkspaceToolsUpdate::Only with 1 element"},
      },
      From::buffered);
  expect_forms<api::WorkspaceSelector>(
      {
          {R"({"root":"/w","by":"path"})", R"({"by":"path","root":"/w"})"},
          {R"({"by":"id"})", "missing field `workspace_id`"},
          {R"({"by":"id","root":"/w"})", "missing field `workspace_id`"},
          {R"(["path"])", "invalid length 0, expected struct variant WorkspaceSelector::Path with 1 element"},
          {R"({"by":"name"})", "unknown variant `name`, expected `id` or `path`"},
      },
      From::buffered);
  expect_forms<api::WorkspaceUpdateReq>(
      {
          {with_ws(R"({"workspace_id":"WS","name":"n"})"), with_ws(R"({"workspace_id":"WS","name":"n"})")},
          {with_ws(R"({"workspace_id":"WS","tools":{"mode":"all"}})"),
           with_ws(R"({"workspace_id":"WS","tools":{"mode":"all"}})")},
          {with_ws(R"({"workspace_id":"WS"})"), with_ws(R"({"workspace_id":"WS"})")},
      },
      From::page);
  expect_forms<api::WorkspaceFileEntry>({
      {R"({"name":"a","path":"a","kind":"File","bytes":0})", "unknown variant `File`, expected `file` or `directory`"},
      {R"({"name":"a","path":"a","kind":"file","bytes":0,"git":"copied"})",
       "unknown variant `copied`, expected one of `added`, `modified`, `deleted`, `renamed`, `untracked`, "
       "`conflicted`"},
  });
}

TEST(TurnWorkspaceRecordCases, GitRecordsWritten) {
  expect_forms<api::WorkspaceGitInfo>({
      {R"({"is_git":false,"staged":0,"unstaged":0,"untracked":0})",
       R"({"is_git":false,"staged":0,"unstaged":0,"untracked":0})"},
      {R"({"is_git":true,"detached_head":"abc","repo_root":"/r","staged":1,"unstaged":2,"untracked":3})",
       R"({"is_git":true,"repo_root":"/r","detached_head":"abc","staged":1,"unstaged":2,"untracked":3})"},
      {R"([true,null,"main"])", "invalid length 4, expected struct WorkspaceGitInfo with 7 elements"},
      {R"({"is_git":true,"staged":4294967296,"unstaged":0,"untracked":0})",
       "invalid value: integer `4294967296`, expected u32"},
  });
  expect_forms<api::GitWorktree>({
      {R"({"path":"/w","branch":null,"main":true})", R"({"path":"/w","main":true})"},
      {R"(["/w"])", "invalid length 2, expected struct GitWorktree with 3 elements"},
  });
  expect_forms<api::WorkspaceGitBranchReq>(
      {
          {with_ws(R"({"workspace":{"by":"id","workspace_id":"WS"},"action":"create","branch":"b"})"),
           with_ws(R"({"workspace":{"by":"id","workspace_id":"WS"},"action":"create","branch":"b"})")},
          {R"({"workspace":{"by":"path","root":"/w"},"action":"Create","branch":"b"})",
           "unknown variant `Create`, expected `checkout` or `create`"},
      },
      From::page);
  expect_forms<api::WorkspaceGitSyncReq>(
      {
          {R"({"workspace":{"by":"path","root":"/w"},"action":"merge"})",
           "unknown variant `merge`, expected one of `fetch`, `pull`, `push`"},
      },
      From::page);
  expect_forms<api::WorkspaceGitCommitDetail>({
      {R"({"summary":{"sha":"s","subject":"x","author":"a","committed_at":"2026-01-01T00:00:00Z","ahead":false},)"
       R"("message":"m","parents":[],"files":[],"additions":0,"deletions":0})",
       R"({"summary":{"sha":"s","subject":"x","author":"a","committed_at":"2026-01-01T00:00:00Z","ahead":false},)"
       R"("message":"m","parents":[],"files":[],"additions":0,"deletions":0})"},
      {R"({"summary":["s","x","a","2026-01-01T00:00:00Z",false],"message":"m","files":[]})", "missing field `parents`"},
  });
}

}  // namespace
}  // namespace vantro::engine::turn_workspace_record_cases_test
