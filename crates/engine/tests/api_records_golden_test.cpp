// Every record of the engine interface written from a filled and from a default sample, against golden bytes,
// and read back equal. The records are taken from the operation table and the stream events, so a record of
// a new operation is in the table as soon as the operation is declared: without golden bytes it fails.
//
// VANTRO_UPDATE_GOLDEN=1 rewrites data/api_records.golden from what the writer gives now (review the diff).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantro/agent/stream_event.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/common/ids_json.hpp"
#include "vantro/engine/operations.hpp"
#include "vantro/testing/checkout.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::engine {
namespace {

using testing::must;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_id : std::false_type {};
template <class Tag>
struct is_id<common::BasicId<Tag>> : std::true_type {};

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
// A fraction of three digits: the writer's RFC 3339 form drops trailing zeros to 3, 6 or 9 digits.
constexpr codec::Timestamp kInstant{1767323045, 120000000};
// Records that hold themselves (a folder of folders) stop here.
constexpr int kMaxSampleDepth = 4;

// What follows the key in every sample text; the hostile samples set another.
std::string& text_tail() {
  static std::string tail = " \"é\"";
  return tail;
}

template <class T>
void fill(T& v, std::string_view key, int depth);

template <class U, std::size_t I>
void fill_variant(U& u, int depth) {
  const auto& vd = codec::desc_at<I>(codec::descriptor_v<U>.variants);
  using VD = std::remove_cvref_t<decltype(vd)>;
  auto& value = u.template emplace<typename VD::type>();
  if constexpr (VD::shape == codec::Shape::Newtype) {
    fill(value.*(vd.member), vd.wire, depth + 1);
  } else if constexpr (VD::shape != codec::Shape::Unit) {
    fill(value, vd.wire, depth + 1);
  }
}

// Every member set to a value no default has: each key appears, none is left out as empty.
template <class T>
void fill(T& v, std::string_view key, int depth) {
  if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_base_of_v<std::string, T>) {
    v = std::string(key) + text_tail();
  } else if constexpr (std::is_integral_v<T>) {
    v = static_cast<T>(7);
  } else if constexpr (std::is_floating_point_v<T>) {
    v = static_cast<T>(0.1);
  } else if constexpr (std::is_same_v<T, codec::JsonDocument>) {
    v = must(codec::parse_json(R"({"z":[1,"x",null],"a":2.5})"));
  } else if constexpr (std::is_same_v<T, codec::Timestamp>) {
    v = kInstant;
  } else if constexpr (std::is_same_v<T, Instant>) {
    v = kInstant.to_sys();
  } else if constexpr (is_pair<T>::value) {
    fill(v.first, key, depth + 1);
    v.second = v.first + 1;
  } else if constexpr (is_id<T>::value) {
    v = must(T::from_str("0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b"));
  } else if constexpr (is_optional<T>::value) {
    if (depth < kMaxSampleDepth) fill(v.emplace(), key, depth + 1);
  } else if constexpr (is_vector<T>::value) {
    if (depth < kMaxSampleDepth) fill(v.emplace_back(), key, depth + 1);
  } else if constexpr (is_map<T>::value) {
    // Two keys, the greater first: the writer sorts them.
    using K = typename T::key_type;
    if (depth >= kMaxSampleDepth) return;
    if constexpr (codec::DescribedEnum<K>) {
      fill(v[static_cast<K>(codec::descriptor_v<K>.names.size() - 1)], key, depth + 1);
      fill(v[static_cast<K>(0)], key, depth + 1);
    } else {
      fill(v[K("b")], key, depth + 1);
      fill(v[K("a")], key, depth + 1);
    }
  } else if constexpr (codec::DescribedEnum<T>) {
    v = static_cast<T>(codec::descriptor_v<T>.names.size() - 1);
  } else if constexpr (codec::DescribedUnion<T>) {
    fill_variant<T, 0>(v, depth);
  } else if constexpr (codec::DescribedRecord<T>) {
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      constexpr const auto& fields = codec::descriptor_v<T>.fields;
      (fill(v.*(codec::desc_at<Is>(fields).member), codec::desc_at<Is>(fields).key, depth + 1), ...);
    }(std::make_index_sequence<codec::descriptor_t<T>::size>{});
  } else {
    static_assert(!sizeof(T), "no sample for this type: teach fill() its value");
  }
}

// One sample: its bytes and whether they read back to the same value.
struct Sample {
  std::string name;
  std::function<std::string()> write;
  std::function<std::string()> round_trip;        // "" when equal, else what differs
  std::function<std::string()> round_trip_trees;  // the same, read from a document and a buffered value
};

template <class T>
std::string round_trip_of(const T& value) {
  const std::string written = codec::write_json(value);
  auto back = codec::read_json<T>(written);
  if (!back) return "does not read back: " + back.error().message();
  // Equal as far as the wire can tell: every member of a filled sample is written, so a member the reader
  // drops shows here (a defaulted == of a union would not even compile).
  const std::string again = codec::write_json(*back);
  return again == written ? std::string() : "reads back different: " + again;
}

template <class T>
std::string tree_round_trip_of(const T& value) {
  const std::string written = codec::write_json(value);
  auto doc = codec::parse_json(written);
  auto buffered = codec::buffer_json(written);
  if (!doc || !buffered) return "does not parse";
  auto from_doc = codec::read_document<T>(*doc);
  auto from_buffered = codec::read_buffered<T>(*buffered);
  if (!from_doc) return "document does not read back: " + from_doc.error().message();
  if (!from_buffered) return "buffered value does not read back: " + from_buffered.error().message();
  if (codec::write_json(*from_doc) != written) return "document reads back different: " + codec::write_json(*from_doc);
  if (codec::write_json(*from_buffered) != written) {
    return "buffered value reads back different: " + codec::write_json(*from_buffered);
  }
  return {};
}

template <class T>
void add_sample(std::vector<Sample>& out, std::string name, T value) {
  auto shared = std::make_shared<T>(std::move(value));
  out.push_back({std::move(name), [shared] { return codec::write_json(*shared); },
                 [shared] { return round_trip_of(*shared); }, [shared] { return tree_round_trip_of(*shared); }});
}

template <class U, std::size_t... Is>
void add_variants(std::vector<Sample>& out, std::index_sequence<Is...>) {
  const auto names = codec::descriptor_v<U>.names();
  (
      [&] {
        U u;
        fill_variant<U, Is>(u, 0);
        add_sample(out, std::string(codec::descriptor_v<U>.name) + "/" + std::string(names[Is]), std::move(u));
      }(),
      ...);
}

// The record a type of the table stands for: the element of a list, the value of an optional.
template <class T>
struct record_of {
  using type = T;
};
template <class T>
struct record_of<std::optional<T>> : record_of<T> {};
template <class T, class A>
struct record_of<std::vector<T, A>> : record_of<T> {};

struct Collector {
  std::vector<Sample> samples;
  std::set<std::string> seen;

  template <class T>
  void add() {
    using R = typename record_of<std::remove_cvref_t<T>>::type;
    if constexpr (codec::Described<R>) {
      const std::string name(codec::descriptor_v<R>.name);
      if (!seen.insert(name).second) return;
      if constexpr (codec::DescribedUnion<R>) {
        add_variants<R>(samples, std::make_index_sequence<codec::descriptor_t<R>::size>{});
      } else {
        R filled{};
        fill(filled, name, 0);
        add_sample(samples, name + " filled", std::move(filled));
        if constexpr (codec::DescribedRecord<R>) add_sample(samples, name + " default", R{});
      }
    }
  }
  template <class Reply, class... Params>
  void operation(void (*)(Params...)) {
    if constexpr (!std::is_void_v<Reply>) add<Reply>();
    (add<Params>(), ...);
  }
};

std::vector<Sample> all_samples() {
  Collector c;
#define VANTRO_COLLECT(ctx, slot, name, Service, ReplyType, params, args, form) \
  c.operation<ReplyType>(static_cast<void(*) params>(nullptr));
  VANTRO_ENGINE_OPERATIONS(VANTRO_COLLECT, _)
#undef VANTRO_COLLECT
  c.add<agent::StreamEvent>();
  c.add<agent::StreamPayload>();
  return std::move(c.samples);
}

std::filesystem::path golden_path() {
  return vantro::testing::checkout_dir() / "crates/engine/tests/data/api_records.golden";
}

// name, a tab, the bytes; one sample a line.
std::map<std::string, std::string> read_golden() {
  std::map<std::string, std::string> out;
  std::ifstream in(golden_path());
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) out.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
  return out;
}

TEST(EngineApiRecords, EveryRecordWritesItsGoldenBytesAndReadsBackEqual) {
  const std::vector<Sample> samples = all_samples();
  if (std::getenv("VANTRO_UPDATE_GOLDEN") != nullptr) {
    std::ofstream out(golden_path());
    for (const auto& s : samples) out << s.name << '\t' << s.write() << '\n';
  }
  const auto golden = read_golden();
  std::set<std::string> names;
  for (const auto& s : samples) {
    SCOPED_TRACE(s.name);
    names.insert(s.name);
    const std::string written = s.write();
    const auto it = golden.find(s.name);
    if (it == golden.end()) {
      ADD_FAILURE() << "no golden bytes; the writer gives:\n" << s.name << '\t' << written;
    } else {
      EXPECT_EQ(written, it->second);
    }
    EXPECT_EQ(s.round_trip(), "");
  }
  // A record gone from the interface takes its golden lines with it.
  for (const auto& [name, bytes] : golden) EXPECT_TRUE(names.contains(name)) << "stale golden line: " << name;
}

// Text no sample above holds: controls, a quote and a backslash, a line separator, text beyond the BMP, and a
// byte that is no UTF-8 (written as U+FFFD, which reads back as itself). Each record reads back the same from
// text, from a document and from a buffered value.
TEST(EngineApiRecords, EveryRecordReadsBackEqualFromEachInputWhateverItsText) {
  text_tail() = std::string(" \x01\x1f\x7f\t\"\\/\u2028\U0001F600\xff\0end", 20);
  const std::vector<Sample> samples = all_samples();
  text_tail() = " \"é\"";
  for (const auto& s : samples) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.round_trip(), "");
    EXPECT_EQ(s.round_trip_trees(), "");
  }
}

}  // namespace
}  // namespace vantro::engine
