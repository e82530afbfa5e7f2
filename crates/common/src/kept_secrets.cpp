// Secret variables moved out of this program's environment into a copy of its own.
#include "vantro/common/kept_secrets.hpp"

#include <sys/prctl.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

extern char** environ;

namespace vantro::common {
namespace {

struct Kept {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> values;
};

Kept& kept() {
  static Kept k;
  return k;
}

// The bounds of the block the kernel laid out at exec (fields 50 and 51 of /proc/self/stat): what
// /proc/<pid>/environ shows whatever `environ` points to later. Nothing when it cannot be read.
std::optional<std::pair<std::uintptr_t, std::uintptr_t>> initial_block() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name may hold spaces; the fields are counted after its closing parenthesis (field 2).
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  std::uintptr_t start = 0, end = 0;
  for (int n = 3; n <= 51 && rest >> field; ++n) {
    if (n == 50) start = std::strtoull(field.c_str(), nullptr, 10);
    if (n == 51) end = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (start == 0 || end <= start) return std::nullopt;
  return std::pair{start, end};
}

}  // namespace

bool is_kept_secret_name(std::string_view name) {
  constexpr std::array<std::string_view, 5> kNamed{"VANTRO_MASTER_KEY", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                                   "GITHUB_TOKEN", "GH_TOKEN"};
  for (std::string_view named : kNamed)
    if (name == named) return true;
  return name.size() > 8 && name.ends_with("_API_KEY");
}

void keep_secrets_private() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const auto block = initial_block();
  std::vector<std::string> taken;
  {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (eq == std::string_view::npos || !is_kept_secret_name(entry.substr(0, eq))) continue;
      k.values.insert_or_assign(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
      taken.emplace_back(entry.substr(0, eq));
      // Only the exec block is ours to overwrite: a string setenv made belongs to the C library.
      const auto at = reinterpret_cast<std::uintptr_t>(*e);
      if (block && at >= block->first && at + entry.size() < block->second)
        std::memset(*e + eq + 1, 0, entry.size() - eq - 1);
    }
  }
  for (const std::string& name : taken) ::unsetenv(name.c_str());
}

std::optional<std::string> kept_env(std::string_view name) {
  const std::string text(name);
  if (const char* value = std::getenv(text.c_str())) return std::string(value);
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  const auto it = k.values.find(name);
  if (it == k.values.end()) return std::nullopt;
  return it->second;
}

}  // namespace vantro::common
