// Stands in for the identity-card reader's photo decoder (WltRS.dll). Our "zp.wlt" simply holds
// a small BMP; GetBmp writes it beside the .wlt file as "zp.bmp" and records the call. A photo
// that is no BMP does not decode: nothing is written.
#include <fstream>
#include <string>

#include "testing/vendors/fake_vendor.h"

using fake_vendor::FakeCall;

FAKE_EXPORT int GetBmp(const char* wltPath, int intf) {
  FakeCall call("GetBmp");
  call.Args(wltPath, intf);
  int r = call.Result(1);
  std::string path = wltPath ? wltPath : "";
  size_t slash = path.find_last_of('/');
  std::string bmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "zp.bmp";
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  if (!in.read(magic, 2) || magic[0] != 'B' || magic[1] != 'M') return r;
  in.seekg(0);
  std::ofstream(bmp, std::ios::binary | std::ios::trunc) << in.rdbuf();
  return r;
}
