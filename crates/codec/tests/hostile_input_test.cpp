// Inputs written to hurt the readers: alias bombs, numbers at the edge of a double, and so on.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>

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
