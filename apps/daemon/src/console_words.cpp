#include "src/console_words.hpp"

#include "vantro/config/console_note.hpp"

namespace vantro::daemon {

std::string ConsoleWords::open_file_limit_kept() const {
  return english ? "the limit of open files could not be raised; running with the system's own"
                 : "打开文件数上限未能提高，仍按系统原值运行";
}

std::string ConsoleWords::assembly_failed(std::string_view reason) const {
  return (english ? "the engine could not be put together: " : "engine 装配失败：") + std::string(reason);
}

std::string ConsoleWords::config_note(std::string_view warning) const { return config::console_note(warning, english); }

std::string ConsoleWords::no_data_folder(std::string_view reason) const {
  return (english ? "the data folder could not be derived: " : "推导不出数据目录：") + std::string(reason);
}

}  // namespace vantro::daemon
