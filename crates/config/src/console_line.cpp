#include "vantro/config/console_line.hpp"

#include <array>
#include <optional>
#include <vector>

namespace vantro::config {
namespace {

struct Phrase {
  std::string_view chinese;  // each {} stands for a value, which the English takes in the same order
  std::string_view english;
};

// The engine's texts that a start, a turn and its failures print at the usual levels.
constexpr std::array kPhrases{
    Phrase{"已选择默认 shell", "chose the default shell"},
    Phrase{"Secret Service 不可用（{}），master key 改存密钥文件 {}（仅当前用户可读写）",
           "Secret Service is not available ({}): the master key is kept in the key file {} (readable and "
           "writable by this user only)"},
    Phrase{"master key 写入系统凭据存储失败，改存密钥文件 {}：",
           "could not keep the master key in the system's credential store: it is kept in the key file {}: "},
    Phrase{"系统 CSPRNG 不可用，无法生成 master key",
           "the system's random source is not available: no master key can be made"},
    Phrase{"已清除被中断的写入留下的临时文件", "removed the temporary files an interrupted write left"},
    Phrase{"已清除快照库里被中断的写入留下的临时文件",
           "removed the temporary files an interrupted write left in the snapshot store"},
    Phrase{"已将上次运行遗留的 Task 标记为 interrupted", "marked the tasks the last run left as interrupted"},
    Phrase{"释放上次运行留下的会话锁（心跳已停）",
           "released a session lock the last run left (its heartbeat had stopped)"},
    Phrase{"上次运行留下的确认框已收尾（没人在等它）", "closed a question the last run left (no one waits for it)"},
    Phrase{"启动收尾失败：", "the start's recovery failed: "},
    Phrase{"工作区快照就绪", "workspace snapshot ready"},
    Phrase{"首次快照失败：", "the first snapshot failed: "},
    Phrase{"checkpoint 未启用：", "checkpoints are off: "},
    Phrase{"打点失败：", "a checkpoint failed: "},
    Phrase{
        "扫描 {} 个对象：{} 个有引用，{} 个太年轻，删除 {} 个（释放 {} 字节），{} 个删除失败，清除 {} 个残留临时文件",
        "scanned {} objects: {} referenced, {} too young, {} deleted ({} bytes freed), {} not deleted, {} "
        "leftover temporary files removed"},
    Phrase{"policy 决策", "policy decision"},
    Phrase{"模型审核允许不确定操作", "the model review allowed an uncertain call"},
    Phrase{"模型审核超过 {}s 未完成，改为直接询问用户",
           "the model review did not finish in {}s: the user is asked instead"},
    Phrase{"已记下 {} 授权", "kept the {} grant"},
    Phrase{"授权没存下来：", "the grant was not kept: "},
    Phrase{"LLM 请求失败（{}）：", "LLM request failed ({}): "},
    Phrase{"第 {} 次重试，{}ms 后：", "retry {} in {}ms: "},
    Phrase{"服务器要求等待 {}ms，超过上限 {}ms，不再重试：",
           "the server asked for a wait of {}ms, over the limit of {}ms: no more retries: "},
    Phrase{"SSE 解析失败：", "could not read the event stream: "},
    Phrase{"turn 失败：", "turn failed: "},
    Phrase{"提交已收下，但没能开 turn：", "the message was taken, but no turn could start: "},
    Phrase{"通知没写进 timeline：", "a notice was not written to the timeline: "},
    Phrase{"错误没写进 timeline：", "an error was not written to the timeline: "},
};

// Where the phrase that starts `text` ends, and the values its holes took.
struct Found {
  std::size_t end = 0;
  std::vector<std::string_view> values;
};

std::optional<Found> find(std::string_view text, std::string_view chinese) {
  const auto hole = chinese.find("{}");
  if (!text.starts_with(chinese.substr(0, hole))) return std::nullopt;
  Found found;
  std::size_t pos = chinese.substr(0, hole).size();
  std::string_view rest = hole == std::string_view::npos ? std::string_view() : chinese.substr(hole + 2);
  while (hole != std::string_view::npos && !rest.empty()) {
    const auto next = rest.find("{}");
    const std::string_view literal = rest.substr(0, next);
    const auto to = text.find(literal, pos);
    if (to == std::string_view::npos) return std::nullopt;
    found.values.push_back(text.substr(pos, to - pos));
    pos = to + literal.size();
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
    if (next == std::string_view::npos) break;
  }
  found.end = pos;
  return found;
}

std::string filled(std::string_view english, const std::vector<std::string_view>& values) {
  std::string out;
  std::size_t value = 0;
  for (std::size_t hole = english.find("{}"); hole != std::string_view::npos; hole = english.find("{}")) {
    out.append(english.substr(0, hole));
    if (value < values.size()) out.append(values[value++]);
    english.remove_prefix(hole + 2);
  }
  out.append(english);
  return out;
}

}  // namespace

std::string english_console_line(std::string_view line) {
  // A phrase is read only where the message starts (after the target's ": "), or right after a phrase read: the
  // same words inside a value or a field are someone's data, a path or a command, and stay as written.
  const auto message = line.find(": ");
  if (message == std::string_view::npos) return std::string(line);
  std::string out(line.substr(0, message + 2));
  std::string_view rest = line.substr(message + 2);
  for (bool read = true; read;) {
    read = false;
    for (const Phrase& phrase : kPhrases) {
      const auto found = find(rest, phrase.chinese);
      if (!found) continue;
      out += filled(phrase.english, found->values);
      rest.remove_prefix(found->end);
      read = true;
      break;
    }
  }
  out += rest;
  return out;
}

}  // namespace vantro::config
