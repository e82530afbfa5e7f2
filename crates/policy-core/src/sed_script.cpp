// A scanner over sed scripts that finds the commands with effects outside the edited text.
#include "sed_script.hpp"

namespace vantro::policy_core {
namespace {

class SedScanner {
 public:
  SedScanner(std::string_view s, SedEffects& e) : s_(s), e_(e) {}

  void run() {
    while (true) {
      skip_separators();
      if (i_ >= s_.size()) return;
      if (!address()) return fail();
      skip_blanks();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        skip_blanks();
        if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '~')) ++i_;
        if (!address()) return fail();
      }
      skip_blanks();
      while (i_ < s_.size() && s_[i_] == '!') {
        ++i_;
        skip_blanks();
      }
      if (i_ >= s_.size()) return fail();
      if (!command(s_[i_++])) return fail();
    }
  }

 private:
  void fail() { e_.not_understood = true; }
  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  void skip_separators() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == ';')) ++i_;
  }
  void skip_digits() {
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
  }
  // Text up to an unescaped delimiter, which is consumed; false when there is none.
  bool delimited(char delimiter) {
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '\\') {
        ++i_;
        continue;
      }
      if (c == delimiter) return true;
    }
    return false;
  }
  // The rest of the line: file names and commands run to the end of the line, semicolons included.
  std::string rest_of_line() {
    skip_blanks();
    std::size_t end = s_.find('\n', i_);
    if (end == std::string_view::npos) end = s_.size();
    std::string out(s_.substr(i_, end - i_));
    i_ = end;
    return out;
  }
  std::string label() {
    skip_blanks();
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ';' && s_[i_] != '\n' && s_[i_] != '}') ++i_;
    return std::string(s_.substr(start, i_ - start));
  }
  bool address() {
    if (i_ >= s_.size()) return true;
    char c = s_[i_];
    if (c >= '0' && c <= '9') {
      skip_digits();
      if (i_ < s_.size() && s_[i_] == '~') {
        ++i_;
        skip_digits();
      }
      return true;
    }
    if (c == '$') {
      ++i_;
      return true;
    }
    if (c == '/' || c == '\\') {
      char delimiter = '/';
      if (c == '\\') {
        if (i_ + 1 >= s_.size()) return false;
        delimiter = s_[i_ + 1];
        ++i_;
      }
      ++i_;
      if (!delimited(delimiter)) return false;
      while (i_ < s_.size() && (s_[i_] == 'I' || s_[i_] == 'M')) ++i_;
    }
    return true;
  }
  void write_file(std::string name) {
    if (name.empty()) return;
    if (name != "/dev/stdout" && name != "/dev/stderr") e_.writes.push_back(std::move(name));
  }
  bool substitute() {
    if (i_ >= s_.size()) return false;
    const char delimiter = s_[i_++];
    if (delimiter == '\n' || delimiter == '\\') return false;
    if (!delimited(delimiter) || !delimited(delimiter)) return false;
    while (i_ < s_.size()) {
      const char f = s_[i_];
      if (f == 'e') e_.runs_commands = true;
      if (f == 'w') {
        ++i_;
        write_file(rest_of_line());
        return true;
      }
      if (f == 'g' || f == 'p' || f == 'i' || f == 'I' || f == 'm' || f == 'M' || f == 'e' || (f >= '0' && f <= '9'))
        ++i_;
      else break;
    }
    return true;
  }
  bool command(char c) {
    switch (c) {
      case '{':
      case '}':
      case '=':
      case 'd':
      case 'D':
      case 'g':
      case 'G':
      case 'h':
      case 'H':
      case 'n':
      case 'N':
      case 'p':
      case 'P':
      case 'x':
      case 'z':
      case 'F': return true;
      case 'l':
      case 'L':
      case 'q':
      case 'Q':
        skip_blanks();
        skip_digits();
        return true;
      case '#': rest_of_line(); return true;
      case ':':
      case 'b':
      case 't':
      case 'T':
      case 'v': label(); return true;
      case 'a':
      case 'i':
      case 'c':
        // Text to the end of the line, continued across lines ending in a backslash.
        while (i_ < s_.size()) {
          char t = s_[i_++];
          if (t == '\\' && i_ < s_.size()) ++i_;
          else if (t == '\n') break;
        }
        return true;
      case 'r':
      case 'R':
        if (auto name = rest_of_line(); !name.empty()) e_.reads.push_back(std::move(name));
        return true;
      case 'w':
      case 'W': write_file(rest_of_line()); return true;
      case 'e':
        rest_of_line();
        e_.runs_commands = true;
        return true;
      case 's': return substitute();
      case 'y': {
        if (i_ >= s_.size()) return false;
        const char delimiter = s_[i_++];
        return delimited(delimiter) && delimited(delimiter);
      }
      default: return false;
    }
  }

  std::string_view s_;
  SedEffects& e_;
  std::size_t i_ = 0;
};

}  // namespace

void scan_sed_script(std::string_view script, SedEffects& effects) { SedScanner(script, effects).run(); }

}  // namespace vantro::policy_core
