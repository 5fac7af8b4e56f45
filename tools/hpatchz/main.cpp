// hpatchz: writes a new file by applying a difference file to an old file,
//   hpatchz <old file> <difference file> <new file>
// An empty old path stands for an empty old file (an added file). This build
// reads difference files in the BSDIFF40 format and applies them with the
// system's bspatch, which it becomes: whoever ends this process on a time
// limit ends the patch with it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr char kMagic[] = "BSDIFF40";
constexpr const char* kPatchProgram = "bspatch";
constexpr const char* kEmptyFile = "/dev/null";

bool HasMagic(const char* path) {
  std::ifstream in(path, std::ios::binary);
  char head[sizeof kMagic - 1] = {};
  return in.read(head, sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || argv[2][0] == '\0' || argv[3][0] == '\0') {
    std::fprintf(stderr, "usage: hpatchz <old file> <difference file> <new file>\n");
    return 1;
  }
  const char* oldFile = argv[1][0] == '\0' ? kEmptyFile : argv[1];
  if (!HasMagic(argv[2])) {
    std::fprintf(stderr, "hpatchz: %s: not a BSDIFF40 difference file\n", argv[2]);
    return 1;
  }
  // bspatch takes the new file before the difference file.
  char* const args[] = {const_cast<char*>(kPatchProgram), const_cast<char*>(oldFile), argv[3], argv[2],
                        nullptr};
  ::execvp(kPatchProgram, args);
  std::fprintf(stderr, "hpatchz: cannot run %s: %s\n", kPatchProgram, std::strerror(errno));
  return 127;
}
