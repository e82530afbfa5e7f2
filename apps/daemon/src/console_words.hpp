#pragma once
// What the daemon prints for the person who started it, in the session's language: English, or the
// program's own Chinese texts. The engine's configuration notes it knows are given in English words too.

#include <string>
#include <string_view>

namespace vantro::daemon {

struct ConsoleWords {
  bool english = false;

  std::string open_file_limit_kept() const;
  std::string assembly_failed(std::string_view reason) const;
  std::string config_note(std::string_view warning) const;
  std::string no_data_folder(std::string_view reason) const;
};

}  // namespace vantro::daemon
