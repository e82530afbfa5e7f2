#include "vantro/config/console_note.hpp"

namespace vantro::config {
namespace {

// The engine's fixed starter notes, with what follows them.
constexpr std::string_view kStarterWritten = "已写入默认配置 ";
constexpr std::string_view kStarterFailed = "写不了默认配置（不影响运行）：";

}  // namespace

std::string console_note(std::string_view warning, bool english) {
  if (!english) return "配置提示：" + std::string(warning);
  std::string words(warning);
  if (warning.starts_with(kStarterWritten)) {
    words = "wrote the starter configuration " + std::string(warning.substr(kStarterWritten.size()));
  } else if (warning.starts_with(kStarterFailed)) {
    words = "could not write the starter configuration (running anyway): " +
            std::string(warning.substr(kStarterFailed.size()));
  }
  return "configuration note: " + words;
}

}  // namespace vantro::config
