#include "page_batch.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "vantro/common/ascii.hpp"
#include "vantro/common/hex.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/desktop/invocation.hpp"

namespace vantro::desktop {
namespace {

constexpr std::size_t kNone = std::string::npos;

// Where the JSON string whose contents begin at `from` ends (its closing quote), and whether its contents
// can stand in a script's string literal as they are: no raw control character, no escape JSON lacks (and,
// checked apart, valid UTF-8).
std::pair<std::size_t, bool> string_end(const std::string &text, std::size_t from) {
  bool plain = true;
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return {i, plain};
    if (c < 0x20) plain = false;
    if (c != '\\') continue;
    if (i + 1 >= text.size()) return {kNone, false};
    const char e = text[++i];
    if (e == 'u') {
      plain = plain && i + 4 < text.size() && common::is_hex_digit(text[i + 1]) && common::is_hex_digit(text[i + 2]) &&
              common::is_hex_digit(text[i + 3]) && common::is_hex_digit(text[i + 4]);
    } else if (std::strchr("\"\\/bfnrt", e) == nullptr) {
      plain = false;
    }
  }
  return {kNone, false};
}

// Whether the string whose contents begin at `from` begins as the page's name of a piece does, U+DBFF, which
// JSON can write as an escape: the page would take it for one.
bool named_like(const std::string &text, std::size_t from) {
  static constexpr std::string_view kName = "\\udbff";
  return common::ascii_iequals(kName, std::string_view(text).substr(from, kName.size()));
}

// Whether the string whose closing quote is at `close` is an object's key: the page puts pieces back in values.
bool is_key(const std::string &text, std::size_t close) {
  const std::size_t after = text.find_first_not_of(" \t\r\n", close + 1);
  return after != kNone && text[after] == ':';
}

// Where a slice of a string's contents from `from`, at most `budget` bytes and not past `end`, ends: never
// inside an escape or a character.
std::size_t piece_end(const std::string &text, std::size_t from, std::size_t end, std::size_t budget) {
  const std::size_t limit = std::min(end, from + budget);
  std::size_t to = limit;
  for (std::size_t i = from; i < limit; ++i) {
    if (text[i] != '\\') continue;
    const std::size_t length = text[i + 1] == 'u' ? 6 : 2;
    if (i + length > limit) {
      to = i;
      break;
    }
    i += length - 1;
  }
  while (to < end && to > from && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) --to;
  return to;
}

// Where the slice of `text` from `from`, at most `budget` bytes, ends: where a character does, so that each
// is valid UTF-8 on its own.
std::size_t slice_end(const std::string &text, std::size_t from, std::size_t budget) {
  std::size_t to = std::min(text.size(), from + budget);
  while (to < text.size() && to > from + 1 && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) --to;
  return to;
}

std::string entry_head(bool reply, std::uint64_t id, bool ok) {
  return reply ? "[0," + std::to_string(id) + (ok ? ",true," : ",false,") : "[1," + std::to_string(id) + ",";
}

// What goes after the pieces: the text with its long strings taken out, or the text itself.
const std::string &body(const PageText &text) { return text.pieces.empty() ? text.text : text.rest; }

}  // namespace

PageText::PageText(std::string whole) : text(std::move(whole)) {
  if (text.size() <= kSliceBytes) return;
  std::size_t copied = 0;
  for (std::size_t at = 0;;) {
    const auto *quote = static_cast<const char *>(std::memchr(text.data() + at, '"', text.size() - at));
    if (quote == nullptr) break;
    const std::size_t open = static_cast<std::size_t>(quote - text.data());
    // What is not a piece already makes the rest too long: the text goes whole, whatever follows.
    if (rest.size() + (open - copied) > kRestBytes) break;
    const auto [close, plain] = string_end(text, open + 1);
    // Not JSON, or a string the page would mistake for a piece's name: it goes as it is.
    if (close == kNone || named_like(text, open + 1)) {
      pieces.clear();
      rest.clear();
      return;
    }
    if (plain && close - open - 1 >= kPieceBytes && !is_key(text, close) &&
        !common::first_invalid_utf8(std::string_view(text).substr(open + 1, close - open - 1))) {
      rest.append(text, copied, open - copied);
      rest += "\"\\udbff\\udbff" + std::to_string(pieces.size()) + "\"";
      pieces.emplace_back(open + 1, close);
      copied = close + 1;
    }
    at = close + 1;
  }
  if (!pieces.empty()) rest.append(text, copied);
  if (rest.size() > kRestBytes) {
    pieces.clear();
    rest.clear();
  }
}

bool PageBatch::add_reply(std::uint64_t page, std::uint64_t id, bool ok, PageText text) {
  return add({page, true, id, ok, std::move(text)});
}

bool PageBatch::add_push(std::uint64_t page, std::uint64_t channel, PageText text) {
  return add({page, false, channel, false, std::move(text)});
}

// While scripts are still to come the hand-overs go on by themselves: another one scheduled beside them would
// hand the page two slices a frame.
bool PageBatch::add(Entry entry) {
  entries_.push_back(std::move(entry));
  return entries_.size() == 1 && streams_.empty();
}

void PageBatch::drop_other_pages(std::uint64_t page) {
  std::erase_if(entries_, [&](const Entry &e) { return e.page != page; });
  std::erase_if(streams_, [&](const Stream &s) { return s.entry.page != page; });
}

// A channel's messages keep their order: one queued behind a long message of its channel waits for it.
std::string PageBatch::gather() {
  std::set<std::uint64_t> held;
  for (const auto &stream : streams_) {
    if (!stream.entry.reply) held.insert(stream.entry.id);
  }
  std::string batch;
  std::deque<Entry> waiting;
  for (auto &entry : entries_) {
    if (!entry.reply && held.contains(entry.id)) {
      waiting.push_back(std::move(entry));
      continue;
    }
    if (entry.text.text.size() > kSliceBytes) {
      if (!entry.reply) held.insert(entry.id);
      streams_.push_back({++streams_begun_, std::move(entry), 0, 0});
      continue;
    }
    batch += batch.empty() ? "window.vantro.__batch([" : ",";
    batch += entry_head(entry.reply, entry.id, entry.ok) + json_string(entry.text.text) + "]";
  }
  entries_ = std::move(waiting);
  return batch.empty() ? batch : batch + "]);";
}

std::string PageBatch::slice_front() {
  Stream stream = std::move(streams_.front());
  streams_.pop_front();
  const PageText &text = stream.entry.text;
  const std::string number = std::to_string(stream.number);
  std::string script;
  std::size_t budget = kSliceBytes;
  while (budget > 0 && stream.piece < text.pieces.size()) {
    const auto [begin, end] = text.pieces[stream.piece];
    const std::size_t at = begin + stream.from;
    const std::size_t to = piece_end(text.text, at, end, budget);
    if (to == at && at < end) break;
    script += "window.vantro.__piece(" + number + "," + std::to_string(stream.piece) + ",\"";
    script.append(text.text, at, to - at);
    script += "\");";
    budget -= to - at;
    stream.from = to - begin;
    if (to == end) ++stream.piece, stream.from = 0;
  }
  const std::string &rest = body(text);
  const bool long_rest = rest.size() > kSliceBytes;
  if (stream.piece == text.pieces.size() && long_rest && stream.from < rest.size() && budget > 0) {
    const std::size_t to = slice_end(rest, stream.from, budget);
    script += "window.vantro.__slice(" + number + "," +
              json_string(std::string_view(rest).substr(stream.from, to - stream.from)) + ");";
    stream.from = to;
  }
  const bool done = stream.piece == text.pieces.size() && (!long_rest || stream.from >= rest.size());
  if (!done) {
    streams_.push_back(std::move(stream));
    return script;
  }
  script += "window.vantro.__batch([" + entry_head(stream.entry.reply, stream.entry.id, stream.entry.ok) +
            (long_rest ? std::string("null") : json_string(rest)) + "," + number + "]]);";
  return script;
}

std::optional<std::string> PageBatch::next(std::uint64_t page) {
  drop_other_pages(page);
  std::string script = gather();
  if (!streams_.empty()) script += slice_front();
  if (script.empty()) return std::nullopt;
  return script;
}

void PageBatch::clear() {
  entries_.clear();
  streams_.clear();
}

}  // namespace vantro::desktop
