#pragma once
// The engine's own one-shot model calls: session titles (a draft cut from the user's text at once, then one
// from the model), task-job drafts and commit messages. Every call goes through run_auxiliary_call, which
// has a total time limit, retries once without the answer format only when the provider refused the request
// as bad, and keeps the provider failure's category and retry hint in the error.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "vantro/common/cost.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/engine/error.hpp"
#include "vantro/engine/services.hpp"
#include "vantro/llm/error.hpp"
#include "vantro/llm/request.hpp"

namespace date {
class time_zone;
}
namespace vantro::state {
class StateDb;
struct TaskSession;
}  // namespace vantro::state

namespace vantro::engine {

class Hub;
class Router;
struct RoutedModel;

// One call: a system text (may be empty), one user message, an optional answer format and a token cap.
struct AuxiliaryCall {
  std::vector<llm::SystemPart> system;
  std::string user_text;
  std::optional<llm::ResponseFormat> response_format;
  common::Purpose purpose;
  common::SessionId session_id;  // charged with the usage
  std::uint32_t max_tokens = 0;
};

// What a provider failure becomes, its text after `prefix`: a request the provider refused as bad (or too
// long, or against its policy) is an invalid argument; a rejected key is permission_denied; an exhausted
// quota is unavailable for good; network, server and rate-limit failures are unavailable with the
// provider's retry hint (after its delay, else at once when it is retryable).
EngineError model_call_error(std::string_view prefix, const llm::LlmError& error);

// Sends the call to the chosen model and collects the text of its completed text blocks (the empty text
// when there are none). Opening the stream is retried once without the answer format when the provider
// answered BadRequest; every usage report is written as the call's one usage row (a write failure is only
// logged). Fails with "辅助模型调用失败：…" (opening) or "辅助模型响应失败：…" (inside the stream), classified
// by model_call_error, and with "辅助模型调用超时（N 秒）" (unavailable, retry at once) when `limit` passes
// first; `stop` ends the call the same way without the timeout text.
[[nodiscard]] std::expected<std::string, EngineError> run_auxiliary_call(AuxiliaryCall call, const RoutedModel& model,
                                                                         const state::StateDb& db,
                                                                         std::chrono::milliseconds limit,
                                                                         std::stop_token stop = {});

// The change summary a commit message is written from: "Changed files:" with one line per changed path of
// the repository holding `root` (kind, path, " (staged)"), then "Diffs:" with each path's diff against HEAD
// (an untracked file as a new one) within 80,000 characters. Fails with git_repository_invalid (no
// repository), git_nothing_to_commit (no change) or git_conflicts_unresolved (a conflicted path).
[[nodiscard]] Reply<std::string> commit_message_context(const std::filesystem::path& root);

struct AuxiliaryOptions {
  std::chrono::milliseconds call_limit = std::chrono::minutes(2);
};

class AuxiliaryService final : public AuxiliaryApi {
 public:
  AuxiliaryService(std::shared_ptr<const state::StateDb> db, std::shared_ptr<const Router> router,
                   std::shared_ptr<const Hub> hub, AuxiliaryOptions options = {});
  // Ends the title threads still running (their calls are stopped) and waits for them.
  ~AuxiliaryService() override;
  AuxiliaryService(const AuxiliaryService&) = delete;
  AuxiliaryService& operator=(const AuxiliaryService&) = delete;

  // The draft title from the first line of `text`, unless the session already has a title of any source.
  // Publishes session_meta_changed when the row changed. Fails only with the store's error.
  [[nodiscard]] std::expected<void, EngineError> set_draft_title(const common::SessionId& session,
                                                                 std::string_view text);

  // Asks the title model for the session's title and stores it as the model's, unless titles are off, the
  // text is blank, the session's title came from the model or the user, or a title call for the session is
  // already under way. Failures are logged as warnings, never returned. Blocks for the call.
  void run_title_task(const common::SessionId& session, std::string text);
  // run_title_task on a thread of the service's own; never blocks the caller.
  void start_title_task(const common::SessionId& session, std::string text);

  [[nodiscard]] Reply<std::string> workspace_git_generate_commit_message(
      const api::WorkspaceGitGenerateCommitMessageReq& req) override;
  [[nodiscard]] Reply<api::TaskJobDraft> task_job_draft(const api::TaskJobDraftReq& req) override;

 private:
  [[nodiscard]] std::expected<void, EngineError> make_model_title(const common::SessionId& session,
                                                                  const std::optional<std::string>& model_ref,
                                                                  std::string_view text);
  [[nodiscard]] Reply<api::TaskJobDraft> draft_for(const state::TaskSession& created, const std::string& instruction,
                                                   const std::string& timezone, const date::time_zone& zone);
  [[nodiscard]] std::expected<std::string, EngineError> call(AuxiliaryCall call, const RoutedModel& model);
  void publish_meta_changed(const common::SessionId& session) const;

  struct TitleThread {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  std::shared_ptr<const state::StateDb> db_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<const Hub> hub_;
  AuxiliaryOptions options_;
  std::stop_source shutdown_;
  std::mutex titles_mutex_;  // held only to add or remove one session id
  std::set<common::SessionId> titles_in_progress_;
  std::mutex threads_mutex_;
  std::list<TitleThread> threads_;
};

}  // namespace vantro::engine
