#include "answer_outline.hpp"

#include <algorithm>
#include <charconv>

#include "limits.hpp"

namespace vantro::mcp::detail {

namespace {

struct Frame {
  bool object = false;
  bool expect_key = false;
  bool tools = false;    // the `result.tools` array
  std::string_view key;  // in an object: the key of the value being read
};

struct Item {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t depth = 0;
  std::string name;
};

// Frames kept for the levels whose keys matter (the top, `result`, `result.tools` and its items); deeper levels
// are only counted, so a line of brackets costs no memory beyond itself.
constexpr std::size_t kKeptFrames = 8;

// One pass over the text; what it learns is kept in its members.
class Scan {
 public:
  Scan(std::string_view text, bool collect_items) : text_(text), collect_items_(collect_items) {}

  void run() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':') {
        ++i_;
      } else if (c == ',') {
        if (framed() && stack_.back().object) stack_.back().expect_key = true;
        ++i_;
      } else if (c == '{' || c == '[') {
        open(c == '{');
      } else if (c == '}' || c == ']') {
        close();
      } else if (c == '"') {
        string();
      } else {
        scalar();
      }
    }
  }

  AnswerOutline outline;
  std::vector<Item> items;
  std::optional<std::size_t> tools_open;
  std::optional<std::size_t> tools_close;
  bool too_many_items = false;  // past what one listing may hold: the items are not all kept

 private:
  std::size_t level() const { return stack_.size() + unframed_; }
  bool framed() const { return !stack_.empty() && unframed_ == 0; }
  bool at_top_key(std::string_view key) const { return level() == 1 && stack_[0].object && stack_[0].key == key; }
  bool in_tools() const { return tools_level_ != 0 && level() >= tools_level_; }

  void value_started(std::size_t at) {
    if (!collect_items_ || tools_level_ == 0 || level() != tools_level_) return;
    if (items.size() >= kMaxToolListTools) {
      too_many_items = true;
      return;
    }
    items.push_back({at, at, level(), {}});
  }
  void value_ended(std::size_t at) {
    if (tools_level_ != 0 && level() == tools_level_ && !items.empty() && !too_many_items) items.back().end = at;
  }

  void open(bool object) {
    value_started(i_);
    if (unframed_ != 0 || stack_.size() >= kKeptFrames) {
      ++unframed_;
      note_depth();
      ++i_;
      return;
    }
    const bool tools = !object && stack_.size() == 2 && stack_[0].object && stack_[0].key == "result" &&
                       stack_[1].object && stack_[1].key == "tools" && !tools_open;
    stack_.push_back({object, object, tools, {}});
    if (tools) {
      tools_open = i_;
      tools_level_ = stack_.size();
    }
    note_depth();
    ++i_;
  }

  void note_depth() {
    outline.depth = std::max(outline.depth, level());
    if (in_tools() && level() > tools_level_ && !items.empty() && !too_many_items)
      items.back().depth = std::max(items.back().depth, level());
  }

  void close() {
    if (unframed_ != 0) {
      --unframed_;
      ++i_;
      value_ended(i_);
      return;
    }
    if (stack_.empty()) {
      ++i_;
      return;
    }
    if (stack_.back().tools) {
      tools_close = i_;
      tools_level_ = 0;
    }
    stack_.pop_back();
    ++i_;
    value_ended(i_);
  }

  void string() {
    const std::size_t start = ++i_;
    while (i_ < text_.size() && text_[i_] != '"') i_ += text_[i_] == '\\' ? 2 : 1;
    const std::string_view raw = text_.substr(start, std::min(i_, text_.size()) - start);
    ++i_;
    if (framed() && stack_.back().object && stack_.back().expect_key) {
      stack_.back().key = raw;
      stack_.back().expect_key = false;
      if (stack_.size() == 1 && raw == "method") outline.has_method = true;
      return;
    }
    value_started(start - 1);
    if (in_tools() && level() == tools_level_ + 1 && framed() && stack_.back().object && stack_.back().key == "name" &&
        !items.empty() && items.back().name.empty())
      items.back().name = std::string(raw.substr(0, 200));
    value_ended(i_);
  }

  void scalar() {
    const std::size_t start = i_;
    while (i_ < text_.size() && std::string_view(",}] \t\r\n").find(text_[i_]) == std::string_view::npos) ++i_;
    if (i_ == start) ++i_;  // a stray byte
    const std::string_view token = text_.substr(start, i_ - start);
    value_started(start);
    if (at_top_key("id")) {
      std::int64_t id = 0;
      if (auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), id);
          ec == std::errc() && end == token.data() + token.size())
        outline.id = id;
    }
    value_ended(i_);
  }

  std::string_view text_;
  bool collect_items_;
  std::size_t i_ = 0;
  std::vector<Frame> stack_;
  std::size_t unframed_ = 0;     // levels open below the kept frames
  std::size_t tools_level_ = 0;  // the stack size inside `result.tools` while it is open
};

}  // namespace

AnswerOutline outline_answer(std::string_view text) {
  Scan scan(text, false);
  scan.run();
  return scan.outline;
}

std::optional<PrunedListing> without_deep_tools(std::string_view text, std::size_t max_depth) {
  Scan scan(text, true);
  scan.run();
  if (!scan.tools_open || !scan.tools_close || scan.too_many_items) return std::nullopt;
  PrunedListing out;
  out.text = std::string(text.substr(0, *scan.tools_open + 1));
  bool first = true;
  for (std::size_t index = 0; index < scan.items.size(); ++index) {
    const Item& item = scan.items[index];
    if (item.depth >= max_depth) {
      out.dropped.push_back(item.name.empty() ? "#" + std::to_string(index) : item.name);
      continue;
    }
    if (!first) out.text += ',';
    out.text.append(text.substr(item.start, item.end - item.start));
    first = false;
  }
  if (out.dropped.empty()) return std::nullopt;
  out.text.append(text.substr(*scan.tools_close));
  return out;
}

}  // namespace vantro::mcp::detail
