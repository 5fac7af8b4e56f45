// Stands in for the SM2 software library MG/libsoft.dll. KWEP_SM2Encrypt
// records its arguments and, unless scripted, answers "SM2:<province>:" and
// the input in hexadecimal. FAKE_LIBSOFT_NO_EXPORT builds it without the export.
#include <cstdio>
#include <string>

#include "testing/vendors/fake_vendor.h"

#ifndef FAKE_LIBSOFT_NO_EXPORT
FAKE_EXPORT int KWEP_SM2Encrypt(int province, const char* input, int length, char* output, int* outLength) {
  fake_vendor::FakeCall call("KWEP_SM2Encrypt");
  call.Args(province, input, length, outLength);
  int r = call.Result();
  std::string cipher = "SM2:" + std::to_string(province) + ":";
  for (int i = 0; i < length; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(input[i]));
    cipher += hex;
  }
  call.Out(output, 2560, "out", cipher.c_str());
  return r;
}
#else
// Some other export, so the runtime (and its load/unload records) is linked in.
FAKE_EXPORT int KWEP_SM2Version() { return fake_vendor::FakeCall("KWEP_SM2Version").Result(); }
#endif
