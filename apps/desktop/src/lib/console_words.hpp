#pragma once
// What the desktop program writes to its console and log for the person who started it, in the session's
// language as the daemon's console is: English, or the program's own Chinese texts.

#include <string>
#include <string_view>

namespace vantro::desktop {

struct ConsoleWords {
  bool english = false;

  std::string logging_failed(std::string_view reason) const;
  std::string no_data_folder(std::string_view reason) const;
  std::string web_module_failed(std::string_view reason) const;
  std::string running_elsewhere(std::string_view reason) const;
  std::string no_instance_lock(std::string_view reason) const;
  std::string later_start_here() const;
  std::string drawing_without_gl(std::string_view reason) const;
  std::string config_note(std::string_view warning) const;
  std::string remote_failed(std::string_view reason) const;
  std::string remote_connected() const;
  std::string assembly_failed(std::string_view reason) const;
  std::string assembled_local() const;
  std::string signal_while_quitting(int signal) const;
  std::string quitting_on_signal(int signal) const;
};

// This process's words, from the session's language as it started.
const ConsoleWords& console_words();

}  // namespace vantro::desktop
