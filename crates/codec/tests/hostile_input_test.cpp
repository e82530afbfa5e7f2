// Inputs written to hurt the readers: alias bombs, numbers at the edge of a double, and so on.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "vantro/testing/expected.hpp"

namespace codec = vantro::codec;
using namespace fixture;
using vantro::testing::must;

namespace {

// `levels` lines, each a list of ten aliases of the line before; the first an anchored scalar.
std::string laughs(const std::string& scalar, char last) {
  std::string y = "a: &a " + scalar + "\n";
  for (char c = 'b'; c <= last; ++c) {
    const std::string prev(1, static_cast<char>(c - 1));
    y += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) y += (i == 0 ? "*" : ", *") + prev;
    y += "]\n";
  }
  return y;
}

// The peak resident memory of this process since the last reset, in bytes (Linux's own count).
std::size_t peak_resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
template <class R>
std::string outcome(const R& r) {
  return r ? std::string("ok") : r.error().message();
}

bool reset_peak_resident() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// A text whose last byte ends a readable page: a reader that looks one byte past its end faults.
class PageEndText {
 public:
  PageEndText() : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    void* m = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED || ::mprotect(static_cast<char*>(m) + page_, page_, PROT_NONE) != 0) std::abort();
    base_ = static_cast<char*>(m);
  }
  PageEndText(const PageEndText&) = delete;
  PageEndText& operator=(const PageEndText&) = delete;
  ~PageEndText() { ::munmap(base_, 2 * page_); }
  std::string_view place(const std::string& text) {
    char* at = base_ + page_ - text.size();
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }

 private:
  std::size_t page_;
  char* base_ = nullptr;
};

// Every reader's outcome for one text, a tree's shape included.
std::string readings(std::string_view text) {
  std::string out;
  auto doc = codec::parse_json(text);
  out += doc ? codec::to_json(*doc) : doc.error().message();
  auto buffered = codec::buffer_json(text);
  out += "|" + (buffered ? std::string("ok") : buffered.error().message());
  out += "|" + outcome(codec::read_json<std::vector<std::string>>(text));
  out += "|" + outcome(codec::read_json<std::vector<double>>(text));
  out += "|" + outcome(codec::read_json<std::map<std::string, int64_t>>(text));
  return out;
}

}  // namespace

TEST(HostileYaml, AliasesRepeatNoMoreTextThanTheBudget) {
  // 4 KiB of text repeated 100000 times: few nodes, 400 MB.
  const std::string scalar(4096, 'x');
  EXPECT_EQ(outcome(codec::parse_yaml(laughs(scalar, 'f'))), "repetition limit exceeded at line 6 column 8");
  // Repeating it a thousand times is well within.
  auto fine = codec::read_yaml<std::map<std::string, codec::JsonDocument>>(laughs(scalar, 'd'));
  VANTRO_ASSERT_OK(fine);
  EXPECT_EQ(fine->at("d").as_array()[9].as_array()[9].as_array()[9].as_string(), scalar);
}

TEST(HostileYaml, AnchorsCopyNothingUntilAnAliasRepeatsThem) {
  // Each of a hundred nested anchors once held its own copy of everything inside it.
  std::string yaml;
  for (int i = 0; i < 100; ++i) yaml += "&a" + std::to_string(i) + " [";
  yaml += std::string(std::size_t{2} << 20, 'x');
  for (int i = 0; i < 100; ++i) yaml += "]";
  ASSERT_TRUE(reset_peak_resident());
  const std::size_t before = peak_resident();
  VANTRO_ASSERT_OK(codec::parse_yaml(yaml));
  EXPECT_LT(peak_resident() - before, std::size_t{64} << 20);
}

TEST(HostileYaml, NumbersPastTheRangeOfADouble) {
  struct Row {
    const char* yaml;
    double value;
  };
  const Row rows[] = {
      {"1e-400", 0.0},    {"-1e-400", -0.0},   {"0.00001e-320", 0.0},    {".5e-999999999999", 0.0},
      {"1e-310", 1e-310}, {"1e400", INFINITY}, {"-12.5e999", -INFINITY}, {"0e999999", 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.yaml);
    const double v = must(codec::read_yaml<double>(row.yaml));
    EXPECT_EQ(v, row.value);
    EXPECT_EQ(std::signbit(v), std::signbit(row.value));
  }
}

namespace {
struct Kept {
  std::string endpoint;
  codec::JsonDocument rest;
};
constexpr auto describe(codec::tag_t<Kept>) {
  using namespace codec;
  return record<Kept>("Kept", required("endpoint", &Kept::endpoint)).keep_unknown_keys(&Kept::rest);
}
}  // namespace

// A peer's reply may hold any number of keys a record keeps: each is kept once, a repeated one in its first
// place with its last value, whatever the input.
TEST(HostileJson, ManyKeptUnknownKeys) {
  std::string body = R"({"endpoint":"e")";
  constexpr int kKeys = 20000;
  for (int i = 0; i < kKeys; ++i) body += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  body += R"(,"k7":"last"})";
  for (const auto& kept : {codec::read_json<Kept>(body), codec::read_buffered<Kept>(must(codec::buffer_json(body))),
                           codec::read_yaml<Kept>(body)}) {
    VANTRO_ASSERT_OK(kept);
    ASSERT_EQ(kept->rest.as_object().size(), std::size_t{kKeys});
    EXPECT_EQ(kept->rest.as_object()[7].second.as_string(), "last");
    EXPECT_EQ(kept->rest.as_object()[kKeys - 1].first.view(), "k" + std::to_string(kKeys - 1));
  }
  EXPECT_TRUE(must(codec::read_json<Kept>(R"({"endpoint":"e"})")).rest.is_null());
}

// The readers take several bytes at a time where they can: a text that ends at the end of readable memory,
// in the middle of a number, string, escape, key or literal, reads as the same text with memory after it.
TEST(HostileJson, TextsEndingAtTheEndOfReadableMemory) {
  // Numbers, literals and containers cut short, then strings cut inside an escape or a multi-byte sequence.
  std::vector<std::string> texts = {"-",   "-0",   "0",   "00",   "1e",  "1e+",  "1E-7", "1.",    "1.e5", "0.1",
                                    "1.5", "-0.0", "tru", "true", "nul", "null", "fals", "false", "-1.",  "1.5e"};
  texts.insert(texts.end(),
               {" ", "[", "[1", "[1,", "[1,2]", "{", "{\"", "{\"a\"", "{\"a\":", "{\"a\":1", "{\"a\\n\":1}"});
  texts.insert(texts.end(), {"\"\\", "\"\\u", "\"\\u00e", "\"\\u00e9\"", "\"\\ud83d", "\"\\ud83d\\", "\"\\ud83d\\ude0",
                             "\"\\ud83d\\ude00\""});
  texts.insert(texts.end(), {"\"\\x", "\"\\n", "\"\xC3", "\"\xE6\x97", "\"\xF0\x9F\x98"});
  const std::string digits = "184467440737095516159223372036854775808";
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    for (const char* head : {"", "-", "0.", "1.", "-1.", "12.", "[", "[-", "[1.", "{\"k\":", "{\"k\":-2.", "1e"}) {
      texts.push_back(head + digits.substr(0, n));
    }
  }
  for (std::size_t n = 0; n <= 40; ++n) {
    for (const char* unit : {"a", "\xC3\xA9", "\xE6\x97\xA5", "\\n", "\\u00e9"}) {
      std::string body;
      while (body.size() < n) body += unit;
      texts.push_back("\"" + body);
      texts.push_back("\"" + body + "\"");
      texts.push_back("[\"" + body + "\"");
      texts.push_back("{\"" + body);
      texts.push_back("{\"" + body + "\":1}");
    }
  }
  PageEndText memory;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(readings(memory.place(text)), readings(text));
  }
}
