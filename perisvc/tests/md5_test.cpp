/*
 * Checks MD5 through three entry points: a digest of C text, a digest of a file, and a stream fed
 * in pieces. Known digests anchor the results, and the stream is compared with the file digest of
 * the same bytes. Letter case is part of the contract, since text digests come out in upper case
 * and file digests in lower case.
 */
#include "perisvc/core/md5.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace {

const std::pair<std::string, std::string> kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Md5, TextDigestsAreUpperCase) {
  for (const auto& [text, digest] : kSuite) {
    // Holds 32 hex digits and the terminator.
    char out[33];
    Md5Hex(text.c_str(), out);
    EXPECT_STREQ(out, Upper(digest).c_str()) << text;
  }
}

TEST(Md5, FileDigestsAreLowerCase) {
  testing_support::TempDir tmp;
  for (const auto& [text, digest] : kSuite) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the digest reads them. Opening it also truncates what the previous case wrote.
    std::ofstream(tmp / "f", std::ios::binary) << text;
    EXPECT_EQ(Md5FileHex(tmp / "f"), digest) << text;
  }
  // A missing file gives empty text, unlike an empty file, which has the first digest of the
  // suite.
  EXPECT_EQ(Md5FileHex(tmp / "missing"), "");
}

TEST(Md5, BlockAndReadBoundaries) {
  // Sizes around the closing block (55/56/63/64) and the 1024-byte read block;
  // every split of the stream must agree with the one-shot file digest.
  testing_support::TempDir tmp;
  const std::pair<size_t, const char*> cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},   {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},   {64, "014842d480b571495a4a0363793f7367"},
      {1023, "e3e210ff5dfc9da789cdbee262348db6"}, {1024, "c9a34cfc85d982698c6ac89f76071abd"},
      {1025, "ae187e1febee2a150b64849c32d566ca"}};
  for (const auto& [size, known] : cases) {
    std::string data(size, 'a');
    std::ofstream(tmp / "f", std::ios::binary) << data;
    std::string file = Md5FileHex(tmp / "f");
    Md5Stream split;
    // For 55 bytes the pieces are 18, 0 and 37; the empty piece must not disturb the state.
    split.update(data.data(), size / 3);
    split.update(data.data(), 0);
    split.update(data.data() + size / 3, size - size / 3);
    EXPECT_EQ(split.hexdigest(), file) << size;
    EXPECT_EQ(file, known) << size;
  }
}

TEST(Md5, DigestThenMoreBytes) {
  Md5Stream md5;
  md5.update("a", 1);
  EXPECT_EQ(md5.hexdigest(), "0cc175b9c0f1b6a831c399e269772661");
  // Asking for the digest must not finish the stream: a repeat agrees, and adding "bc" continues
  // to the digest of "abc".
  EXPECT_EQ(md5.hexdigest(), "0cc175b9c0f1b6a831c399e269772661");
  md5.update("bc", 2);
  EXPECT_EQ(md5.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
