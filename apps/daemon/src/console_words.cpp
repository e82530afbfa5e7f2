#include "src/console_words.hpp"

namespace vantro::daemon {
namespace {

// The engine's fixed starter notes, with what follows them.
constexpr std::string_view kStarterWritten = "已写入默认配置 ";
constexpr std::string_view kStarterFailed = "写不了默认配置（不影响运行）：";

}  // namespace

std::string ConsoleWords::open_file_limit_kept() const {
  return english ? "the limit of open files could not be raised; running with the system's own"
                 : "打开文件数上限未能提高，仍按系统原值运行";
}

std::string ConsoleWords::assembly_failed(std::string_view reason) const {
  return (english ? "the engine could not be put together: " : "engine 装配失败：") + std::string(reason);
}

std::string ConsoleWords::config_note(std::string_view warning) const {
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

std::string ConsoleWords::no_data_folder(std::string_view reason) const {
  return (english ? "the data folder could not be derived: " : "推导不出数据目录：") + std::string(reason);
}

}  // namespace vantro::daemon
