/*
 * Checks MD5 over strings, over input fed in pieces and over files. The string digests are pinned
 * to known values first, and the small-file test then relies on them as its reference, while the
 * large-file test uses fixed digests.
 */
#include "lullpatch/core/md5_digest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace {

// The 62-character text leaves no room for the length field in its 64-byte block, so padding
// spills into a second one; the 80-character text fills more than one block by itself.
TEST(Md5Digest, KnownDigests) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, hex] : cases) EXPECT_EQ(Md5OfString(text), hex) << text;
}

// Finishing must not alter the running state, or the second call would pad the input again.
TEST(Md5Digest, DigestTwiceGivesTheSameBytes) {
  Md5Digest md5;
  md5.Update("ab");
  md5.Update("c");
  const auto first = md5.Digest();
  EXPECT_EQ(md5.Digest(), first);
  EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Digest, FilesOfBlockSizes) {
  testing_support::TempDir dir;
  for (const size_t size : {0, 1, 1023, 1024, 1025, 2048}) {
    SCOPED_TRACE(size);
    std::string content;
    // The cast keeps the low byte, so the values wrap: i = 37 gives 259, stored as 3.
    for (size_t i = 0; i < size; ++i) content += static_cast<char>(i * 7);
    const std::string path = dir / "f";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    EXPECT_EQ(Md5OfFile(path), Md5OfString(content));
  }
  // An unreadable file yields an empty text, distinct from the digest of an empty file.
  EXPECT_EQ(Md5OfFile(dir / "missing"), "");
}

// Files are read in blocks of 256 KiB: sizes around that block and several
// of them, against digests worked out elsewhere.
TEST(Md5Digest, FilesAcrossReadBlocks) {
  testing_support::TempDir dir;
  // One block is 262144 bytes, so these are one byte less, exactly one, one byte more, and three
  // blocks plus one byte (3 * 262144 + 1 = 786433).
  const std::pair<size_t, const char*> cases[] = {
      {262143, "7f6d4a6934c408e2de240633c35c36be"},
      {262144, "11870824655e7ce1d59e73f5d9bf4462"},
      {262145, "cf43b69d5a0e8a99e31ab7f76bbe7d0d"},
      {786433, "07015f01c3985bf9b7c8895f85cce8eb"},
  };
  for (const auto& [size, hex] : cases) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7);
    const std::string path = dir / "f";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    EXPECT_EQ(Md5OfFile(path), hex) << size;
  }
}

}  // namespace
