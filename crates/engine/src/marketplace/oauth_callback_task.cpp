// The OAuth callback task: wait for the browser, exchange the code unless the flow is cancelled meanwhile, keep the
// outcome in the flow table and show the browser its page.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "oauth_callback.hpp"
#include "oauth_flows.hpp"
#include "vantro/engine/mcp_host.hpp"

namespace vantro::engine {

namespace {

namespace flow_status = api::mcp_oauth_flow_status;

constexpr std::string_view kExchangeFailed = "OAuth token exchange failed";

api::McpOAuthFlowStatus status_of(const OAuthCallbackError& error) {
  switch (error.kind) {
    case OAuthCallbackError::Kind::Cancelled: return flow_status::Cancelled{};
    case OAuthCallbackError::Kind::TimedOut: return flow_status::Expired{};
    case OAuthCallbackError::Kind::ListenerFailed: break;
  }
  return flow_status::Failed{error.message()};
}

// The exchange's outcome, handed from its worker thread to the task.
struct ExchangeOutcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> succeeded;
};

enum class Exchanged { succeeded, failed, cancelled };

// The exchange runs on a worker so that a cancel answers the browser at once; the worker is joined when the task
// ends (its HTTP requests have their own limits), so nothing outlives the task.
struct Exchange {
  std::shared_ptr<ExchangeOutcome> outcome = std::make_shared<ExchangeOutcome>();
  std::jthread worker;
};

// A cancel reaches the worker too: the user's no must not leave tokens stored behind the cancelled page.
void start_exchange(Exchange& exchange, mcp::McpOAuthSession session, std::string callback_url,
                    std::stop_token cancel) {
  exchange.worker = std::jthread([outcome = exchange.outcome, session = std::move(session),
                                  callback_url = std::move(callback_url), cancel = std::move(cancel)]() mutable {
    const bool ok = mcp::complete_oauth_callback(std::move(session), callback_url, cancel).has_value();
    std::lock_guard lock(outcome->mutex);
    outcome->succeeded = ok;
    outcome->changed.notify_all();
  });
}

// Whichever comes first: the exchange's outcome or the flow's cancellation (which wins when both are there).
Exchanged wait_for_exchange(const Exchange& exchange, const std::stop_token& cancel) {
  ExchangeOutcome& outcome = *exchange.outcome;
  const std::stop_callback wake(cancel, [&] {
    std::lock_guard lock(outcome.mutex);
    outcome.changed.notify_all();
  });
  std::unique_lock lock(outcome.mutex);
  outcome.changed.wait(lock, [&] { return outcome.succeeded.has_value() || cancel.stop_requested(); });
  if (cancel.stop_requested()) return Exchanged::cancelled;
  return *outcome.succeeded ? Exchanged::succeeded : Exchanged::failed;
}

}  // namespace

void finish_oauth_flow(McpOAuthFlows& flows, const std::string& flow_id, api::McpOAuthFlowStatus status) {
  flows.finish(flow_id, std::move(status));
}

void run_oauth_callback_task(OAuthCallbackTask task) {
  auto served =
      serve_oauth_callback(task.listener, task.redirect_uri, task.expected_state, task.cancellation, task.limits);
  task.listener.fd.reset();
  if (!served) return finish_oauth_flow(*task.flows, task.flow_id, status_of(served.error()));
  const CallbackPage* page = &callback_pages::kCancelled;
  api::McpOAuthFlowStatus status = flow_status::Cancelled{};
  Exchange exchange;
  start_exchange(exchange, std::move(task.session), std::move(served->callback_url), task.cancellation);
  switch (wait_for_exchange(exchange, task.cancellation)) {
    case Exchanged::succeeded:
      task.mcp->pool()->evict(task.server_id);
      task.mcp->runtime()->clear_status(task.server_id);
      page = &callback_pages::kSucceeded;
      status = flow_status::Succeeded{};
      break;
    case Exchanged::failed:
      task.mcp->runtime()->set_status(
          task.server_id, {mcp::McpRuntimeStatus::Kind::AuthenticationRequired, std::string(kExchangeFailed)});
      page = &callback_pages::kExchangeFailed;
      status = flow_status::Failed{std::string(kExchangeFailed)};
      break;
    case Exchanged::cancelled: break;
  }
  finish_oauth_flow(*task.flows, task.flow_id, std::move(status));
  write_callback_page(served->connection.get(), *page);
}

}  // namespace vantro::engine
