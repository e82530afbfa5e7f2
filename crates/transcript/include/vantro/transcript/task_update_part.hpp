#pragma once
// The report on a background task placed into a session's conversation.

#include <expected>
#include <optional>
#include <string>

#include "vantro/codec/declared_codec.hpp"
#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/codec/error.hpp"
#include "vantro/common/ids.hpp"
#include "vantro/common/ids_json.hpp"

namespace vantro::transcript {

struct TaskUpdatePart {
  std::string task_id;
  std::string state;
  std::optional<std::string> summary{};
  std::optional<common::SessionId> child_session_id{};
  std::optional<std::string> command{};
  std::optional<std::string> preview{};
  std::optional<std::string> cwd{};
  std::optional<std::string> agent{};
  std::optional<std::string> source{};
  std::optional<std::string> job_title{};

  [[nodiscard]] static std::expected<TaskUpdatePart, codec::RecordReadError> deserialize(
      const codec::JsonDocument& value);
  codec::JsonDocument serialize() const;
  friend bool operator==(const TaskUpdatePart&, const TaskUpdatePart&) = default;
};
constexpr auto describe(codec::tag_t<TaskUpdatePart>) {
  using namespace codec;
  using T = TaskUpdatePart;
  return record<T>("TaskUpdatePart", required("task_id", &T::task_id), required("state", &T::state),
                   omissible("summary", &T::summary), omissible("child_session_id", &T::child_session_id),
                   omissible("command", &T::command), omissible("preview", &T::preview), omissible("cwd", &T::cwd),
                   omissible("agent", &T::agent), omissible("source", &T::source),
                   omissible("job_title", &T::job_title));
}

}  // namespace vantro::transcript

VANTRO_CODEC_DECLARE(vantro::transcript::TaskUpdatePart);
