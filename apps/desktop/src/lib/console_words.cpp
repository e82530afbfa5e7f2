#include "lib/console_words.hpp"

#include "vantro/config/console_note.hpp"
#include "vantro/config/session_language.hpp"

namespace vantro::desktop {
namespace {

std::string with(std::string_view words, std::string_view reason) { return std::string(words) + std::string(reason); }

}  // namespace

std::string ConsoleWords::logging_failed(std::string_view reason) const {
  return with(english ? "the log could not be set up; starting anyway: " : "日志初始化失败，继续启动：", reason);
}

std::string ConsoleWords::no_data_folder(std::string_view reason) const {
  return with(english ? "the data folder could not be derived; the log goes to standard error only: "
                      : "推导数据目录失败，日志只进 stderr：",
              reason);
}

std::string ConsoleWords::web_module_failed(std::string_view reason) const {
  return with(english ? "the web view module could not be loaded; the window cannot show its page: "
                      : "网页视图模块加载失败，窗口无法显示前端：",
              reason);
}

std::string ConsoleWords::running_elsewhere(std::string_view reason) const {
  return with(
      english ? "vantro is running already but did not take this start: " : "vantro 已在运行，但没有接收这次启动：",
      reason);
}

std::string ConsoleWords::no_instance_lock(std::string_view reason) const {
  return with(english ? "the single-instance lock is not available; starting anyway: " : "单实例锁不可用，继续启动：",
              reason);
}

std::string ConsoleWords::later_start_here() const {
  return english ? "a later start was handed over to this instance; the window comes to the front"
                 : "又一次启动转交到此实例，窗口回到前台";
}

std::string ConsoleWords::drawing_without_gl(std::string_view reason) const {
  return english ? "no hardware GL (" + std::string(reason) + "): the window draws without GL"
                 : "没有可用的硬件 GL（" + std::string(reason) + "）：窗口不用 GL 绘制";
}

std::string ConsoleWords::config_note(std::string_view warning) const { return config::console_note(warning, english); }

std::string ConsoleWords::remote_failed(std::string_view reason) const {
  return with(english ? "could not connect to the remote daemon; starting without an engine: "
                      : "远程 daemon 连接失败，将以未接入状态启动：",
              reason);
}

std::string ConsoleWords::remote_connected() const {
  return english ? "connected to the remote daemon" : "已连接远程 daemon";
}

std::string ConsoleWords::assembly_failed(std::string_view reason) const {
  return with(english ? "the engine could not be put together; starting without an engine: "
                      : "engine 装配失败，将以未接入状态启动：",
              reason);
}

std::string ConsoleWords::assembled_local() const {
  return english ? "the engine is put together; starting in local mode" : "engine 装配完成，本地模式启动";
}

std::string ConsoleWords::signal_while_quitting(int signal) const {
  return english ? "quitting already; signal " + std::to_string(signal) + " ignored"
                 : "已在退出，忽略信号 " + std::to_string(signal);
}

std::string ConsoleWords::quitting_on_signal(int signal) const {
  return english ? "signal " + std::to_string(signal) + " received; quitting"
                 : "收到信号 " + std::to_string(signal) + "，退出";
}

const ConsoleWords& console_words() {
  static const ConsoleWords words{config::session_speaks_english()};
  return words;
}

}  // namespace vantro::desktop
