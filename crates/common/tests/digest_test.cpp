// Digests: the published test vectors, whole and streamed in uneven pieces.

#include "vantro/common/digest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "vantro/common/hex.hpp"

namespace vantro::common {
namespace {

TEST(Digest, KnownVectorsWholeAndStreamed) {
  struct Row {
    DigestAlgo algo;
    std::string input;
    std::string hex;
  };
  const std::string million(1000000, 'a');
  const Row rows[] = {
      {DigestAlgo::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestAlgo::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgo::Sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {DigestAlgo::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgo::Sha1, std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hex);
    Digest whole(row.algo);
    whole.update(row.input);
    EXPECT_EQ(whole.finish_hex(), row.hex);

    Digest pieces(row.algo);
    for (std::size_t at = 0, step = 1; at < row.input.size(); at += step, step = step * 3 + 1)
      pieces.update(std::string_view(row.input).substr(at, step));
    const std::string raw = pieces.finish();
    EXPECT_EQ(hex_encode(raw), row.hex);
    EXPECT_EQ(raw.size(), row.algo == DigestAlgo::Sha1 ? 20u : 32u);

    if (row.algo == DigestAlgo::Sha256) {
      EXPECT_EQ(sha256_hex(row.input), row.hex);
      const Sha256Digest d = sha256(row.input);
      EXPECT_EQ(hex_encode(std::span<const unsigned char>(d)), row.hex);
    }
  }
}

}  // namespace
}  // namespace vantro::common
