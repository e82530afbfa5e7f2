#pragma once
// The engine services' internal error and its way out through the engine interface. Services work with
// EngineError and turn it into the envelope with api_error_from before a result leaves an operation:
// failures a user can act on keep their meaning; the rest become "internal_unexpected" with a fresh
// incident id, and only the log (target vantro::engine, message "engine API failure") keeps the cause.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantro/transcript/api_error.hpp"

namespace vantro::config {
struct ConfigError;
}
namespace vantro::store {
struct StoreError;
}
namespace vantro::transcript {
struct CoreError;
}
namespace vantro::task {
struct TaskStoreError;
}
namespace vantro::checkpoint {
struct CheckpointError;
}

namespace vantro::engine {

namespace engine_error {
// The wrapped errors are held behind a pointer so that this header stays light; they display exactly as
// they would on their own.
struct Config {
  std::shared_ptr<const config::ConfigError> error;
};
struct Store {
  std::shared_ptr<const store::StoreError> error;
};
struct Core {
  std::shared_ptr<const transcript::CoreError> error;
};
struct Task {
  std::shared_ptr<const task::TaskStoreError> error;
};
struct Checkpoint {
  std::shared_ptr<const checkpoint::CheckpointError> error;
};
struct ModelUnavailable {
  std::string role;
  std::vector<std::string> tried;
};
struct CredentialMissing {
  std::string model;
  std::string credential_ref;
};
struct SessionBusy {
  std::string session_id;
};
struct InvalidArgument {
  std::string message;
};
struct StateConflict {
  std::string message;
};
struct NotFound {
  std::string what;
};
// Not one of the engine's own failures: an envelope that came back from another service, kept whole so
// that its category, code and retry hint survive a round trip.
struct Api {
  transcript::ApiError error;
};
}  // namespace engine_error

struct EngineError {
  std::variant<engine_error::Config, engine_error::Store, engine_error::Core, engine_error::Task,
               engine_error::Checkpoint, engine_error::ModelUnavailable, engine_error::CredentialMissing,
               engine_error::SessionBusy, engine_error::InvalidArgument, engine_error::StateConflict,
               engine_error::NotFound, engine_error::Api>
      value;

  static EngineError config(config::ConfigError error);
  static EngineError store(store::StoreError error);
  static EngineError core(transcript::CoreError error);
  static EngineError task(task::TaskStoreError error);
  static EngineError checkpoint(checkpoint::CheckpointError error);
  static EngineError model_unavailable(std::string role, std::vector<std::string> tried);
  static EngineError credential_missing(std::string model, std::string credential_ref);
  static EngineError session_busy(std::string session_id);
  static EngineError invalid_argument(std::string message);
  static EngineError state_conflict(std::string message);
  static EngineError not_found(std::string what);

  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }
  // "角色 {} 没有可用模型（试过：{}）", "{} 的凭据 {} 取不到", "会话 {} 已有正在运行的 turn", "找不到 {}", the
  // message itself, or the wrapped error's own text.
  std::string message() const;
};

// The envelope of an engine error. Internal failures are logged here with their incident id.
transcript::ApiError api_error_from(EngineError error);

// Folds an envelope from another service back into an engine error. The envelope is kept whole, so that
// mapping it out again gives the same code, category, details and retry hint.
EngineError engine_error_from(transcript::ApiError error);

// The provider id trimmed and with ASCII letters lower-cased; "provider id 不能为空" when nothing is left.
[[nodiscard]] std::expected<std::string, EngineError> validate_provider_id(std::string_view id);

}  // namespace vantro::engine
