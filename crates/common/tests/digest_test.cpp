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
  const auto a = [](std::size_t n) { return std::string(n, 'a'); };
  const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const Row rows[] = {
      {DigestAlgo::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestAlgo::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgo::Sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {DigestAlgo::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgo::Sha1, std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
      {DigestAlgo::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {DigestAlgo::Sha1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {DigestAlgo::Sha256, kTwoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {DigestAlgo::Sha1, kTwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // Lengths about the block's end, where the length field no longer fits into the last block.
      {DigestAlgo::Sha256, a(55), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {DigestAlgo::Sha256, a(56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {DigestAlgo::Sha256, a(63), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {DigestAlgo::Sha256, a(64), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {DigestAlgo::Sha256, a(65), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {DigestAlgo::Sha256, a(119), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {DigestAlgo::Sha256, a(120), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {DigestAlgo::Sha1, a(55), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {DigestAlgo::Sha1, a(56), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {DigestAlgo::Sha1, a(63), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {DigestAlgo::Sha1, a(64), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {DigestAlgo::Sha1, a(65), "11655326c708d70319be2610e8a57d9a5b959d3b"},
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

// Past 2^32 bytes the message length no longer fits 32 bits, nor its bit count 35.
TEST(Digest, StreamedPastFourGibibytes) {
  const std::string piece(std::size_t{1} << 20, '\0');
  Digest digest(DigestAlgo::Sha256);
  for (int i = 0; i < 4096; ++i) digest.update(piece);
  digest.update(std::string_view(piece).substr(0, 7));
  EXPECT_EQ(digest.finish_hex(), "8bfc028943c6cd8d43e54f9b91c380e0ce43eea4b54c4c567b33069385c2c7b9");
}

}  // namespace
}  // namespace vantro::common
