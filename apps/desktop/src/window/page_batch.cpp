#include "page_batch.hpp"

#include <utility>

#include "vantro/desktop/invocation.hpp"

namespace vantro::desktop {
namespace {

// Where the slice of `text` from `from` ends: where a character does, so that each is valid UTF-8 on its own.
std::size_t slice_end(const std::string &text, std::size_t from) {
  std::size_t to = std::min(text.size(), from + kSliceBytes);
  while (to < text.size() && to > from + 1 && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) --to;
  return to;
}

std::string entry_head(bool reply, std::uint64_t id, bool ok) {
  return reply ? "[0," + std::to_string(id) + (ok ? ",true," : ",false,") : "[1," + std::to_string(id) + ",";
}

}  // namespace

bool PageBatch::add_reply(std::uint64_t page, std::uint64_t id, bool ok, std::string text) {
  return add({page, true, id, ok, std::move(text)});
}

bool PageBatch::add_push(std::uint64_t page, std::uint64_t channel, std::string text) {
  return add({page, false, channel, false, std::move(text)});
}

// While scripts are still to come the hand-overs go on by themselves: another one scheduled beside them would
// hand the page two slices a frame.
bool PageBatch::add(Entry entry) {
  entries_.push_back(std::move(entry));
  return entries_.size() == 1 && later_.empty();
}

void PageBatch::gather(std::uint64_t page) {
  std::string batch;
  const auto close = [&] {
    if (!batch.empty()) later_.push_back({page, std::exchange(batch, {}) + "])", {}, 0});
  };
  for (auto &entry : entries_) {
    if (entry.page != page) continue;
    const bool sliced = entry.text.size() > kSliceBytes;
    // The slices go after what was queued before the entry and before the batch that holds it.
    if (sliced) {
      close();
      later_.push_back({page, {}, std::move(entry.text), 0});
    }
    batch += batch.empty() ? "window.vantro.__batch([" : ",";
    batch += entry_head(entry.reply, entry.id, entry.ok);
    batch += sliced ? std::string("null") : json_string(entry.text);
    batch += "]";
  }
  entries_.clear();
  close();
}

std::optional<std::string> PageBatch::next(std::uint64_t page) {
  while (!later_.empty() && later_.front().page != page) later_.pop_front();
  if (later_.empty()) gather(page);
  if (later_.empty()) return std::nullopt;
  auto &front = later_.front();
  if (front.text.empty()) {
    std::string script = std::move(front.script);
    later_.pop_front();
    return script;
  }
  const std::size_t to = slice_end(front.text, front.from);
  std::string script =
      "window.vantro.__slice(" + json_string(std::string_view(front.text).substr(front.from, to - front.from)) + ")";
  front.from = to;
  if (front.from >= front.text.size()) later_.pop_front();
  return script;
}

void PageBatch::clear() {
  entries_.clear();
  later_.clear();
}

}  // namespace vantro::desktop
