// Cost of the Bedrock path: event-stream frame decoding (checksums included) on a 50 MB recorded
// answer against copying the same chunks and running CRC32 over them, and SigV4 signing of a 10 KB
// body against hashing that body alone.

#include <benchmark/benchmark.h>

#include <zlib.h>

#include "../../crates/llm/tests/bedrock/frames.hpp"
#include "chunked_body.hpp"
#include "vantro/llm/bedrock/eventstream.hpp"
#include "vantro/common/digest.hpp"
#include "vantro/llm/bedrock/sigv4.hpp"

namespace {

using namespace vantro::llm;
using namespace vantro::llm::bedrock;

constexpr std::size_t kStreamBytes = 50 * 1000 * 1000;

// Text deltas as Converse streams them, one frame each.
const std::string& recorded_frames() {
  static const std::string stream = [] {
    static const char* words[] = {"The",  " quick", " brown", " fox", " jumps", " over",
                                  " the", " lazy",  " dog",   ".",    " 你好",  " world"};
    std::string s;
    s.reserve(kStreamBytes + 512);
    for (std::size_t i = 0; s.size() < kStreamBytes; ++i) {
      s += testing::delta(1, std::string(R"({"text":")") + words[i % 12] + "\"}");
    }
    return s;
  }();
  return stream;
}

void BM_EventStreamDecode50MB(benchmark::State& state) {
  const std::string& stream = recorded_frames();
  std::size_t messages = 0;
  for (auto _ : state) {
    vantro::bench::ChunkedBody body(stream);
    EventStreamDecoder decoder;
    while (auto chunk = body.next()) {
      auto decoded = decoder.push(chunk->value());
      if (!decoded) state.SkipWithError("decode failed");
      messages += decoded ? decoded->size() : 0;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["ns/frame"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EventStreamDecode50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: the same chunks copied and checksummed, the least a checking decoder must do.
void BM_PeerChunkCopyAndCrc32(benchmark::State& state) {
  const std::string& stream = recorded_frames();
  for (auto _ : state) {
    vantro::bench::ChunkedBody body(stream);
    uLong crc = 0;
    while (auto chunk = body.next()) {
      const std::string& c = chunk->value();
      crc = crc32(crc, reinterpret_cast<const Bytef*>(c.data()), static_cast<uInt>(c.size()));
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_PeerChunkCopyAndCrc32)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& request_body() {
  static const std::string body(10 * 1024, 'x');
  return body;
}

void BM_SigV4Sign10KB(benchmark::State& state) {
  const vantro::credential::AwsCredentials keys{"AKID", "secret", "token", "us-east-1"};
  const NameValueList headers = {{"host", "bedrock-runtime.us-east-1.amazonaws.com"},
                                 {"content-type", "application/json"},
                                 {"x-amz-date", "20260101T000000Z"}};
  for (auto _ : state) {
    const SigV4Request request{"POST",
                               "/model/anthropic.claude-v2%3A0/converse-stream",
                               "",
                               headers,
                               request_body(),
                               "us-east-1",
                               "bedrock",
                               "20260101T000000Z"};
    benchmark::DoNotOptimize(sigv4_sign(request, keys));
  }
}
BENCHMARK(BM_SigV4Sign10KB)->Unit(benchmark::kMicrosecond);

// Peer: the SHA-256 of the body, which every signature needs.
void BM_PeerSha256Body10KB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vantro::common::sha256(request_body()));
}
BENCHMARK(BM_PeerSha256Body10KB)->Unit(benchmark::kMicrosecond);

}  // namespace
