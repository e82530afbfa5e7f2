#include "vantro/checkpoint/error.hpp"

#include <fmt/format.h>

#include "vantro/common/overloaded.hpp"

namespace vantro::checkpoint {

std::string CheckpointError::message() const {
  return std::visit(
      common::Overloaded{
          [](const Object& e) { return e.error.message(); },
          [](const Store& e) { return e.error.message(); },
          [](const Io& e) {
            return e.path.empty() ? e.code.message() : fmt::format("{}：{}", e.path, e.code.message());
          },
          [](const Git& e) { return fmt::format("git: {}", e.text); },
          [](const BudgetExceeded& e) {
            return fmt::format(
                "{} 超出快照预算：快照要存 {} 字节，预算是 {} 字节；请调高 config.yaml 的 checkpoint.budget_gb（现为 "
                "{}），或在 checkpoint.exclude 里排除大目录",
                e.path, e.total, e.budget, e.budget >> 30);
          },
          [](const FilesChanged& e) { return fmt::format("这些路径在之后被改过：{}", fmt::join(e.paths, "、")); },
          [](const Cancelled&) { return std::string("快照已取消"); },
          [](const Invalid& e) { return e.message; },
          [](const NotFound& e) { return "找不到 " + e.what; },
      },
      value);
}

}  // namespace vantro::checkpoint
