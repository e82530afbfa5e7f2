#include "page_batch.hpp"

#include <utility>

#include "vantro/desktop/invocation.hpp"

namespace vantro::desktop {
namespace {

// Slices end where a character does: each is valid UTF-8 on its own.
std::vector<std::string> slices_of(const std::string &text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = std::min(text.size(), from + kSliceBytes);
    while (to < text.size() && to > from + 1 && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) --to;
    out.push_back(text.substr(from, to - from));
    from = to;
  }
  return out;
}

}  // namespace

bool PageBatch::add_reply(std::uint64_t page, std::uint64_t id, bool ok, std::string text) {
  return add({page, true, id, ok, std::move(text)});
}

bool PageBatch::add_push(std::uint64_t page, std::uint64_t channel, std::string text) {
  return add({page, false, channel, false, std::move(text)});
}

bool PageBatch::add(Entry entry) {
  entries_.push_back(std::move(entry));
  return entries_.size() == 1;
}

std::vector<std::string> PageBatch::take(std::uint64_t page) {
  std::vector<std::string> scripts;
  std::string batch;
  const auto close = [&] {
    if (!batch.empty()) scripts.push_back(std::exchange(batch, {}) + "])");
  };
  for (const auto &entry : entries_) {
    if (entry.page != page) continue;
    const bool sliced = entry.text.size() > kSliceBytes;
    if (sliced) {
      close();
      for (const auto &slice : slices_of(entry.text))
        scripts.push_back("window.vantro.__slice(" + json_string(slice) + ")");
    }
    batch += batch.empty() ? "window.vantro.__batch([" : ",";
    batch += entry.reply ? "[0," + std::to_string(entry.id) + (entry.ok ? ",true," : ",false,")
                         : "[1," + std::to_string(entry.id) + ",";
    batch += sliced ? std::string("null") : json_string(entry.text);
    batch += "]";
  }
  entries_.clear();
  close();
  return scripts;
}

}  // namespace vantro::desktop
