// submit: checks, the input.submit.before hooks, attachments as files, the mailbox row, the notice and
// the delivery.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "dispatch/attachment_file.hpp"
#include "path_containment.hpp"
#include "vantro/engine/submission_input.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/credential/credential_store.hpp"
#include "vantro/engine/auxiliary_service.hpp"
#include "vantro/engine/dispatcher.hpp"
#include "vantro/engine/router.hpp"
#include "vantro/objects/object_store.hpp"
#include "vantro/permissions/hook_config.hpp"
#include "vantro/permissions/hook_runner.hpp"
#include "vantro/store/mailbox.hpp"
#include "vantro/telemetry/logging.hpp"
#include "log_target.hpp"
#include "credentials/credential_candidates.hpp"

namespace vantro::engine {

namespace {

namespace mp = transcript::message_part;
using telemetry::Level;
using Parts = std::vector<transcript::MessagePart>;

constexpr std::string_view kHooksTarget = "vantro::hooks";
constexpr std::size_t kMaxAttachmentNameChars = 255;

api::SubmitAck rejected(std::string reason) { return api::submit_ack::Rejected{std::move(reason)}; }

std::string delivery_name(api::Delivery delivery) { return delivery == api::Delivery::steer ? "steer" : "queue"; }

// A rejection text, or the file part the attachment became.
using Materialised = std::expected<transcript::MessagePart, std::string>;

// Into the session's own folder, so that deleting the session can take its attachments along.
Materialised materialise(const mp::Attachment& part, const objects::ObjectStore& store,
                         const std::filesystem::path& folder) {
  auto id = objects::ObjectId::from_str(part.object_id);
  if (!id) return std::unexpected("附件对象 id 无效：" + id.error().message());
  auto size = store.size(*id);
  if (!size) return std::unexpected("附件对象不存在或不可读：" + size.error().message());
  const std::string name(common::trim_unicode_white_space(part.name));
  if (name.empty() || common::char_count(name) > kMaxAttachmentNameChars)
    return std::unexpected("附件名称不能为空且不能超过 255 个字符");
  const std::string file_name = dispatch::sanitize_attachment_name(id->to_string()) + "-" +
                                dispatch::sanitize_attachment_name(dispatch::name_with_extension(name, part.mime_type));
  const std::filesystem::path path = folder / file_name;
  auto written = dispatch::materialize_attachment(
      {.dir = folder, .dest = path, .object_id = *id, .store = store, .expected_bytes = *size});
  if (!written) return std::unexpected(std::move(written.error()));
  telemetry::log(Level::debug, kEngineLogTarget, "uploaded attachment materialized as a user file",
                 {{"attachment", path.string()}});
  return transcript::MessagePart{mp::File{path.string()}};
}

// A file part of the page names a file of the session's folders (its workspace, its working folder, its stored
// attachments), links resolved, or one the user handed over in the program; a rejection text otherwise. The
// turn reads image files named so from disk and sends them to the model, in this turn and every later one, so
// each part keeps the resolved path: the reader follows no link, and one swapped in later leads nowhere.
std::optional<std::string> settle_file_parts(Parts& parts, const std::vector<std::filesystem::path>& folders,
                                             const std::function<bool(const std::filesystem::path&)>& granted) {
  for (auto& part : parts) {
    auto* file = std::get_if<mp::File>(&part);
    if (file == nullptr) continue;
    const std::filesystem::path given(file->path);
    if (!given.is_absolute()) return "文件路径必须是绝对路径：" + file->path;
    std::error_code ec;
    const auto real = std::filesystem::canonical(given, ec);
    if (ec) return fmt::format("文件不可用：{}（{}）", file->path, ec.message());
    const bool inside =
        (granted && granted(given)) || std::ranges::any_of(folders, [&](const std::filesystem::path& folder) {
          std::error_code folder_ec;
          const auto dir = std::filesystem::canonical(folder, folder_ec);
          return !folder_ec && lies_strictly_below(real, dir);
        });
    if (!inside) return "只能提交工作区里的文件，或在本窗口中选择、粘贴的附件：" + file->path;
    file->path = real.string();
  }
  return std::nullopt;
}

struct HookResult {
  std::optional<std::string> block;
  Parts parts;
};

// The input.submit.before hooks of the session's workspace; a configuration that does not load runs none.
std::expected<HookResult, EngineError> run_submit_hooks(const std::filesystem::path& config_dir,
                                                        const std::filesystem::path& root,
                                                        const common::SessionId& session, Parts parts,
                                                        api::Delivery delivery,
                                                        std::shared_ptr<common::ProcessLedger> processes) {
  auto hooks = permissions::load_hooks(config_dir / "hooks.yaml", root);
  if (!hooks) {
    telemetry::log(Level::warn, kHooksTarget, hooks.error().message());
    return HookResult{std::nullopt, std::move(parts)};
  }
  if ((*hooks)->rules(permissions::HookEvent::InputSubmitBefore).empty())
    return HookResult{std::nullopt, std::move(parts)};
  permissions::HookInput input;
  input.session_id = session.to_string();
  input.cwd = root;
  input.event = permissions::HookEvent::InputSubmitBefore;
  input.payload = codec::JsonDocument::object(
      {{"input", codec::to_document(parts)},
       {"data", codec::JsonDocument::object({{"delivery", codec::JsonDocument(delivery_name(delivery))}})}});
  permissions::HookSetRunner runner(*hooks, permissions::HookShell{}, std::move(processes));
  permissions::HookOutcome outcome = runner.run(input, std::stop_token{});
  if (outcome.block) return HookResult{std::move(outcome.block), {}};
  if (outcome.input) {
    auto replaced = codec::read_document<Parts>(*outcome.input);
    if (!replaced)
      return std::unexpected(
          EngineError::invalid_argument("input.submit.before 返回的 input 无效：" + replaced.error().message()));
    parts = std::move(*replaced);
  }
  for (auto& context : outcome.contexts) parts.emplace_back(mp::Text{std::move(context)});
  for (const auto& failure : outcome.failures) telemetry::log(Level::warn, kHooksTarget, failure);
  return HookResult{std::nullopt, std::move(parts)};
}

store::Delivery store_delivery(api::Delivery delivery) {
  return delivery == api::Delivery::steer ? store::Delivery::steer : store::Delivery::queue;
}

}  // namespace

std::expected<api::SubmitAck, EngineError> Dispatcher::submit_checked(const api::Submission& submission) {
  auto session = common::SessionId::from_str(submission.session_id);
  if (!session) return std::unexpected(EngineError::invalid_argument("session id 无效：" + session.error().message()));
  constexpr std::string_view kRuntimeOnly = "task_update、skill_load 和 skill_invocation 只能由运行时产生";
  if (std::ranges::any_of(submission.parts, dispatch::is_runtime_only)) return rejected(std::string(kRuntimeOnly));
  Parts parts;
  for (const auto& part : submission.parts)
    if (!dispatch::is_blank_part(part)) parts.push_back(part);
  if (parts.empty()) return rejected("提交内容为空");

  std::optional<std::string> model_ref;
  if (submission.model_ref) {
    std::string trimmed(common::trim_unicode_white_space(*submission.model_ref));
    if (!trimmed.empty()) model_ref = std::move(trimmed);
  }
  if (model_ref && !router_->config()->config.resolve_model(*model_ref, provider_key_candidate_texts))
    return rejected("未知模型：" + *model_ref);

  if (auto cached = recent_.find(*session, submission.client_request_id))
    return api::submit_ack::Duplicate{std::move(*cached)};
  const state::StateDb& db = services_->store;
  auto pending = db.with([&](auto& conn, auto& clock) { return store::MailboxStore(conn, clock).list(*session); });
  if (!pending) return std::unexpected(EngineError::store(std::move(pending.error())));
  for (const auto& row : *pending)
    if (row.client_request_id == submission.client_request_id)
      return api::submit_ack::Duplicate{row.submission_id.to_string()};

  // The session must exist in every case: a row for no session could never be delivered.
  auto row = db.session_get(*session);
  if (!row) return std::unexpected(EngineError::store(std::move(row.error())));
  auto root = workspaces_->registered_root(row->workspace_id);
  if (!root) return std::unexpected(std::move(root.error()));
  const std::filesystem::path folder = options_.attachments_dir / session->to_string();
  std::vector<std::filesystem::path> own_folders{*root, folder};
  if (row->exec_cwd) own_folders.emplace_back(*row->exec_cwd);
  if (auto foreign = settle_file_parts(parts, own_folders, options_.granted_file)) return rejected(std::move(*foreign));
  if (options_.config_dir) {
    auto hooked = run_submit_hooks(*options_.config_dir, *root, *session, std::move(parts), submission.delivery,
                                   services_->processes);
    if (!hooked) return std::unexpected(std::move(hooked.error()));
    if (hooked->block) return rejected(std::move(*hooked->block));
    parts = std::move(hooked->parts);
    // A hook's replacement may bring what only the engine makes.
    if (std::ranges::any_of(parts, dispatch::is_runtime_only)) return rejected(std::string(kRuntimeOnly));
  }

  Parts normalised;
  for (auto& part : parts) {
    if (const auto* attachment = std::get_if<mp::Attachment>(&part)) {
      auto file = materialise(*attachment, *services_->objects, folder);
      if (!file) return rejected(std::move(file.error()));
      normalised.push_back(std::move(*file));
    } else {
      normalised.push_back(std::move(part));
    }
  }

  const std::string parts_json = codec::write_json(normalised);
  auto stored = db.with([&](auto& conn, auto& clock) {
    return store::MailboxStore(conn, clock)
        .enqueue(*session, submission.client_request_id, parts_json, model_ref, store_delivery(submission.delivery));
  });
  if (!stored) return std::unexpected(EngineError::store(std::move(stored.error())));

  if (options_.auxiliary) {
    for (const auto& part : normalised) {
      const auto* text = std::get_if<mp::Text>(&part);
      if (!text) continue;
      if (auto drafted = options_.auxiliary->set_draft_title(*session, text->text); drafted) {
        options_.auxiliary->start_title_task(*session, text->text);
      } else {
        telemetry::log(Level::warn, kEngineLogTarget, "生成会话标题草稿失败：" + drafted.error().message(),
                       {{"session_id", session->to_string()}});
      }
      break;
    }
  }
  publish(*session, std::nullopt, StateNoticeKind::mailbox_changed);

  api::submit_ack::Accepted ack{stored->submission_id.to_string(), std::nullopt, std::nullopt};
  auto delivered = deliver_pending_mailbox(*session);
  if (delivered) {
    if (*delivered) ack.started_turn_id = (*delivered)->to_string();
  } else {
    const std::string text = delivered.error().message();
    telemetry::log(Level::warn, kEngineLogTarget, "提交已收下，但没能开 turn：" + text);
    ack.notice = delivered.error().get<engine_error::ModelUnavailable>()
                     ? "暂时没有可用的模型，这条消息已排队等待。请先在设置里配置模型和 API key（" + text + "）"
                     : "这条消息已排队，但暂时无法开始回复：" + text;
  }
  return ack;
}

Reply<api::SubmitAck> Dispatcher::submit(const api::Submission& submission) {
  auto result = submit_checked(submission);
  if (!result) return std::unexpected(api_error_from(std::move(result.error())));
  return std::move(*result);
}

}  // namespace vantro::engine
