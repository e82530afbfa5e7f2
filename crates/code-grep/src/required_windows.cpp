// A recursive reading of the pattern that tracks, for each part, the classes its matches begin and end with,
// the whole run when its matches all have one length, and the rarest run it requires inside. Two parts side
// by side require the end of the first joined to the start of the second.
#include "required_windows.hpp"

#include <algorithm>
#include <string>

namespace vantro::code_grep::detail {
namespace {

// Longer runs add little to a two-position probe and cost copying.
constexpr std::size_t kMaxWindow = 16;
constexpr int kMaxProbeRanges = 3;
// Each window is probed at every position of the text, so with more of them the automaton's one pass is
// cheaper; and reading a long pattern costs more than its windows save.
constexpr std::size_t kMaxBranches = 8;
constexpr std::size_t kMaxPatternBytes = 1024;

struct Info {
  // Every match is exactly one string of `exact`'s classes.
  bool is_exact = false;
  Window exact;
  Window prefix;
  Window suffix;
  Window inner;
};

double chance(const Window& w) { return w.empty() ? 1.0 : rarest_pair(w).chance; }

const Window& rarer(const Window& a, const Window& b) { return chance(b) < chance(a) ? b : a; }

Window joined(const Window& a, const Window& b) {
  Window out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Window head(Window w) {
  if (w.size() > kMaxWindow) w.resize(kMaxWindow);
  return w;
}

Window tail(Window w) {
  if (w.size() > kMaxWindow) w.erase(w.begin(), w.end() - kMaxWindow);
  return w;
}

Info exact_info(Window w) {
  if (w.size() > kMaxWindow) {
    Info info;
    info.prefix = head(w);
    info.suffix = tail(w);
    info.inner = rarer(info.prefix, info.suffix);
    return info;
  }
  return Info{true, w, w, w, w};
}

Info concat(const Info& a, const Info& b) {
  if (a.is_exact && b.is_exact) return exact_info(joined(a.exact, b.exact));
  Info out;
  out.prefix = head(a.is_exact ? joined(a.exact, b.prefix) : a.prefix);
  out.suffix = tail(b.is_exact ? joined(a.suffix, b.exact) : b.suffix);
  Window across = joined(tail(a.suffix), head(b.prefix));
  out.inner = rarer(rarer(rarer(a.inner, b.inner), rarer(out.prefix, out.suffix)), across);
  return out;
}

// Alternatives inside a group: when all have one length, position by position the union of their classes.
Info either(const std::vector<Info>& branches) {
  const Info& first = branches.front();
  bool same = std::all_of(branches.begin(), branches.end(),
                          [&](const Info& b) { return b.is_exact && b.exact.size() == first.exact.size(); });
  if (!same) return {};
  Window w = first.exact;
  for (const Info& b : branches) {
    for (std::size_t i = 0; i < w.size(); ++i) w[i] |= b.exact[i];
  }
  return exact_info(std::move(w));
}

Info repeated(const Info& x, int min, int max) {
  if (min == 0) return {};
  if (x.is_exact) {
    Window run;
    for (int i = 0; i < min && run.size() <= kMaxWindow; ++i) run = joined(run, x.exact);
    if (min == max) return exact_info(std::move(run));
    Info out;
    out.prefix = head(run);
    out.suffix = tail(run);
    out.inner = out.prefix;
    return out;
  }
  return x;
}

ByteSet byte(unsigned char c) {
  ByteSet s;
  s.set(c);
  return s;
}

ByteSet range(unsigned char lo, unsigned char hi) {
  ByteSet s;
  for (unsigned c = lo; c <= hi; ++c) s.set(c);
  return s;
}

ByteSet word_bytes() { return range('0', '9') | range('a', 'z') | range('A', 'Z') | byte('_'); }

ByteSet space_bytes() { return byte('\t') | byte('\n') | byte('\f') | byte('\r') | byte(' '); }

bool is_meta(char c) { return std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos; }

class Reader {
 public:
  Reader(std::string_view text, bool case_sensitive) : text_(text), case_sensitive_(case_sensitive) {}

  std::optional<std::vector<Info>> branches() {
    std::vector<Info> out{sequence()};
    while (!failed_ && peek('|') && out.size() < kMaxBranches) {
      ++pos_;
      out.push_back(sequence());
    }
    if (failed_ || pos_ != text_.size()) return std::nullopt;
    return out;
  }

 private:
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool at_end() const { return pos_ >= text_.size(); }

  Info alternation() {
    std::vector<Info> parts{sequence()};
    while (!failed_ && peek('|')) {
      ++pos_;
      parts.push_back(sequence());
    }
    return parts.size() == 1 ? parts.front() : either(parts);
  }

  Info sequence() {
    Info out = exact_info({});
    while (!failed_ && !at_end() && !peek('|') && !peek(')')) out = concat(out, quantified());
    return out;
  }

  Info quantified() {
    Info x = atom();
    while (!failed_ && !at_end()) {
      int min = 0, max = -1;
      char c = text_[pos_];
      if (c == '*' || c == '+' || c == '?') {
        ++pos_;
        min = c == '+' ? 1 : 0;
        max = c == '?' ? 1 : -1;
      } else if (c != '{' || !counted(min, max)) {
        break;
      }
      if (peek('?')) ++pos_;
      x = repeated(x, min, max);
    }
    return x;
  }

  // "{n}", "{n,}" or "{n,m}"; anything else leaves `{` a literal.
  bool counted(int& min, int& max) {
    std::size_t p = pos_ + 1;
    auto number = [&](int& out) {
      std::size_t start = p;
      out = 0;
      while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9' && p - start < 5)
        out = out * 10 + (text_[p++] - '0');
      return p > start;
    };
    if (!number(min)) return false;
    max = min;
    if (p < text_.size() && text_[p] == ',') {
      ++p;
      if (!number(max)) max = -1;
    }
    if (p >= text_.size() || text_[p] != '}') return false;
    pos_ = p + 1;
    return true;
  }

  Info atom() {
    char c = text_[pos_++];
    switch (c) {
      case '(': return group();
      case '[': return one(bracket());
      case '.': return {};
      case '^':
      case '$': return exact_info({});
      case '\\': return escape();
      case '*':
      case '+':
      case '?': failed_ = true; return {};
      default: break;
    }
    if (static_cast<unsigned char>(c) >= 0x80) failed_ = true;
    return one(folded(byte(static_cast<unsigned char>(c))));
  }

  Info group() {
    if (peek('?')) {
      if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != ':') {
        failed_ = true;
        return {};
      }
      pos_ += 2;
    }
    Info inside = alternation();
    if (!peek(')')) failed_ = true;
    ++pos_;
    return inside;
  }

  Info escape() {
    if (at_end()) {
      failed_ = true;
      return {};
    }
    char c = text_[pos_++];
    switch (c) {
      case 'd': return one(range('0', '9'));
      case 'w': return one(folded(word_bytes()));
      case 's': return one(space_bytes());
      case 'b':
      case 'B': return exact_info({});
      case 't': return one(byte('\t'));
      case 'D':
      case 'W':
      case 'S': return {};
      default: break;
    }
    if (!is_meta(c) && std::string_view("-/#&~!%,;:<>=@`'\"_ ").find(c) == std::string_view::npos) {
      failed_ = true;
      return {};
    }
    return one(folded(byte(static_cast<unsigned char>(c))));
  }

  // A set, or nothing when the class may match beyond one ASCII byte (negated, or with anything unread).
  std::optional<ByteSet> bracket() {
    bool negated = peek('^');
    if (negated) ++pos_;
    ByteSet set;
    bool first = true;
    while (!failed_ && !at_end() && (first || !peek(']'))) {
      first = false;
      auto lo = class_byte(set);
      if (!lo) continue;
      if (pos_ + 1 < text_.size() && text_[pos_] == '-' && text_[pos_ + 1] != ']') {
        ++pos_;
        ByteSet ignored;
        auto hi = class_byte(ignored);
        if (!hi || *hi < *lo) {
          failed_ = true;
          break;
        }
        set |= range(*lo, *hi);
      } else {
        set.set(*lo);
      }
    }
    if (!peek(']')) failed_ = true;
    ++pos_;
    if (failed_ || negated) return std::nullopt;
    return folded(set);
  }

  // One byte of a class, or a named set added to `set` (then nothing).
  std::optional<unsigned char> class_byte(ByteSet& set) {
    auto c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '[' && peek(':')) failed_ = true;
    if (c >= 0x80) failed_ = true;
    if (c != '\\') return c;
    if (at_end()) {
      failed_ = true;
      return std::nullopt;
    }
    char e = text_[pos_++];
    if (e == 'd') set |= range('0', '9');
    else if (e == 'w') set |= word_bytes();
    else if (e == 's') set |= space_bytes();
    else if (e == 't') return '\t';
    else if (is_meta(e) || e == '-') return static_cast<unsigned char>(e);
    else failed_ = true;
    return std::nullopt;
  }

  // A letter's other case, when case is ignored. A set holding k or s is not one byte wide then: the Kelvin
  // sign and the long s fold to them.
  ByteSet folded(ByteSet set) {
    if (case_sensitive_) return set;
    for (unsigned c = 'a'; c <= 'z'; ++c) {
      if (set[c] || set[c - 32]) {
        set.set(c);
        set.set(c - 32);
      }
    }
    if (set['k'] || set['s']) wide_ = true;
    return set;
  }

  Info one(std::optional<ByteSet> set) {
    if (!set || wide_) {
      wide_ = false;
      return {};
    }
    return exact_info({*set});
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool case_sensitive_;
  bool failed_ = false;
  bool wide_ = false;
};

double share(unsigned char c) {
  static constexpr std::string_view kFrequent = " etr_ianoscl\ndupfm();,hb\tgx*>-=.vkwy01\"2/#{}[]:&!|<'+";
  if (auto at = kFrequent.find(static_cast<char>(c)); at != std::string_view::npos) return 0.12 / (1.0 + at * 0.35);
  if (c >= 'A' && c <= 'Z') return 0.004;
  if (c >= '0' && c <= '9') return 0.002;
  return 0.0005;
}

}  // namespace

double byte_share(const ByteSet& set) {
  double total = 0;
  for (unsigned c = 0; c < 256; ++c) total += set[c] ? share(static_cast<unsigned char>(c)) : 0;
  return std::min(total, 1.0);
}

bool probeable(const ByteSet& set) {
  int ranges = 0;
  for (unsigned c = 0; c < 256; ++c) ranges += set[c] && (c == 0 || !set[c - 1]);
  return ranges > 0 && ranges <= kMaxProbeRanges;
}

ProbePair rarest_pair(const Window& window) {
  ProbePair best;
  std::vector<double> shares(window.size(), 1.0);
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (probeable(window[i])) shares[i] = byte_share(window[i]);
  }
  // Only probeable positions are ever picked, alone or in pairs.
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (shares[i] >= 1.0) continue;
    if (shares[i] < best.chance) best = {i, i, shares[i]};
    for (std::size_t j = i + 1; j < window.size(); ++j) {
      if (shares[j] < 1.0 && shares[i] * shares[j] < best.chance) best = {i, j, shares[i] * shares[j]};
    }
  }
  return best;
}

std::optional<std::vector<Window>> required_windows(std::string_view pattern, bool case_sensitive) {
  if (pattern.size() > kMaxPatternBytes) return std::nullopt;
  auto branches = Reader(pattern, case_sensitive).branches();
  if (!branches) return std::nullopt;
  std::vector<Window> out;
  for (const Info& b : *branches) {
    const Window& w = rarer(rarer(b.inner, b.prefix), rarer(b.suffix, b.is_exact ? b.exact : Window{}));
    if (w.empty()) return std::nullopt;
    out.push_back(w);
  }
  return out;
}

}  // namespace vantro::code_grep::detail
