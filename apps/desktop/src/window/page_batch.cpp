#include "page_batch.hpp"

#include "vantro/desktop/invocation.hpp"

namespace vantro::desktop {

bool PageBatch::add_reply(std::uint64_t page, std::uint64_t id, bool ok, const std::string &text) {
  return add(page, "[0," + std::to_string(id) + (ok ? ",true," : ",false,") + json_string(text) + "]");
}

bool PageBatch::add_push(std::uint64_t page, std::uint64_t channel, const std::string &text) {
  return add(page, "[1," + std::to_string(channel) + "," + json_string(text) + "]");
}

bool PageBatch::add(std::uint64_t page, std::string entry) {
  entries_.emplace_back(page, std::move(entry));
  return entries_.size() == 1;
}

std::string PageBatch::take(std::uint64_t page) {
  std::string script;
  for (const auto &[meant_for, entry] : entries_) {
    if (meant_for != page) continue;
    script += script.empty() ? "window.vantro.__batch([" : ",";
    script += entry;
  }
  entries_.clear();
  if (!script.empty()) script += "])";
  return script;
}

}  // namespace vantro::desktop
