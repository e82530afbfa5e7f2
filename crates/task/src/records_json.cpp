// The JSON texts of the column types; the readers and writers are compiled here once.
#include "vantro/task/records.hpp"

#include "vantro/codec/codec.hpp"

VANTRO_CODEC_DEFINE(vantro::task::Schedule);

namespace vantro::task {

template <class T>
std::string to_json(const T& value) {
  return codec::write_json(value);
}

template <class T>
std::expected<T, std::string> from_json(std::string_view text) {
  auto r = codec::read_json<T>(text);
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

// A new column type needs its line here.
#define VANTRO_TASK_COLUMN_JSON(T)        \
  template std::string to_json(const T&); \
  template std::expected<T, std::string> from_json(std::string_view)

VANTRO_TASK_COLUMN_JSON(JobOwner);
VANTRO_TASK_COLUMN_JSON(Schedule);
VANTRO_TASK_COLUMN_JSON(ExecutorSpec);
VANTRO_TASK_COLUMN_JSON(TaskTrigger);
VANTRO_TASK_COLUMN_JSON(TaskResult);

}  // namespace vantro::task

// The macros above are this file's own; a unity batch must not carry them into the next file.
#undef VANTRO_TASK_COLUMN_JSON
