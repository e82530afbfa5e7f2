#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vantro/config/console_line.hpp"

namespace vantro::config {
namespace {

// Lines as the log writes them: the engine's text worded, its values, the target and the fields kept.
TEST(ConsoleLine, TheEnginesFixedTextsReadInEnglishWithTheirValues) {
  const std::vector<std::pair<std::string, std::string>> lines{
      {"2026-12-31T12:50:14.667107Z  INFO vantro::engine: 已选择默认 shell backend=Bash\n",
       "2026-12-31T12:50:14.667107Z  INFO vantro::engine: chose the default shell backend=Bash\n"},
      {"T  WARN vantro::credential: Secret Service 不可用（Unknown transport “disabled”），master key 改存密钥文件 "
       "/h/state/security/.master（仅当前用户可读写）\n",
       "T  WARN vantro::credential: Secret Service is not available (Unknown transport “disabled”): the master key "
       "is kept in the key file /h/state/security/.master (readable and writable by this user only)\n"},
      {"T  WARN vantro::llm::retry: 第 2 次重试，1000ms 后：Server: HTTP 500 attempt=2 kind=Server\n",
       "T  WARN vantro::llm::retry: retry 2 in 1000ms: Server: HTTP 500 attempt=2 kind=Server\n"},
      {"T ERROR vantro::llm: LLM 请求失败（handshake）：Auth: HTTP 401 phase=handshake model=m1\n",
       "T ERROR vantro::llm: LLM request failed (handshake): Auth: HTTP 401 phase=handshake model=m1\n"},
      {"T  INFO vantro::gc: 扫描 3 个对象：1 个有引用，1 个太年轻，删除 1 个（释放 20 字节），0 个删除失败，清除 0 "
       "个残留临时文件\n",
       "T  INFO vantro::gc: scanned 3 objects: 1 referenced, 1 too young, 1 deleted (20 bytes freed), 0 not "
       "deleted, 0 leftover temporary files removed\n"},
      // A text the table does not hold, and the user's own words in a field, stay as they are.
      {"T  INFO vantro::policy: policy 决策 tool=shell args={\"command\":\"echo 你好\"}\n",
       "T  INFO vantro::policy: policy decision tool=shell args={\"command\":\"echo 你好\"}\n"},
      {"T  WARN vantro::engine: 生成会话标题草稿失败：x\n", "T  WARN vantro::engine: 生成会话标题草稿失败：x\n"},
      // A fixed text a failure's text begins with is read too, in the order they come.
      {"T ERROR vantro::engine: turn 失败：LLM 请求失败（stream）：Server: HTTP 500\n",
       "T ERROR vantro::engine: turn failed: LLM request failed (stream): Server: HTTP 500\n"},
      // The same words in a field, a value or a path are someone's data.
      {"T  INFO vantro::policy: policy 决策 tool=shell args={\"command\":\"echo 已选择默认 shell\"}\n",
       "T  INFO vantro::policy: policy decision tool=shell args={\"command\":\"echo 已选择默认 shell\"}\n"},
      {"T  WARN vantro::engine: 生成会话标题草稿失败：/home/u/turn 失败：notes.md\n",
       "T  WARN vantro::engine: 生成会话标题草稿失败：/home/u/turn 失败：notes.md\n"},
      {"T  WARN vantro::llm::retry: 第 1 次重试，20ms 后：Server: 工作区快照就绪 attempt=1\n",
       "T  WARN vantro::llm::retry: retry 1 in 20ms: Server: 工作区快照就绪 attempt=1\n"},
      // Half a phrase is no phrase.
      {"T  INFO x: LLM 请求失败（handshake\n", "T  INFO x: LLM 请求失败（handshake\n"},
  };
  for (const auto& [line, english] : lines) EXPECT_EQ(english_console_line(line), english) << line;
}

}  // namespace
}  // namespace vantro::config
