#include "perisvc/core/secret_mask.h"

#include <gtest/gtest.h>

namespace {

TEST(MaskSecrets, HidesValuesOfSecretMembersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"InvokeMethod":"PIN1","RequestPinblock":"1234","RequestX":"5"})",
       R"({"InvokeMethod":"PIN1","RequestPinblock":"******","RequestX":"5"})"},
      {R"({"a":{"b":[{"WalletPayPswd" : 987654}]}})", R"({"a":{"b":[{"WalletPayPswd" : "******"}]}})"},
      {R"({"RequestKey":"a\"b,c","RespondpPwd":{"x":"}"},"n":1})",
       R"({"RequestKey":"******","RespondpPwd":"******","n":1})"},
      // An escaped name is still the same member for the parser.
      {R"({"Request\u0050inblock":"1234"})", R"({"Request\u0050inblock":"******"})"},
      // Not JSON at all: still masked where the pattern is seen.
      {R"(garbage "RequestOTCCode":"778899" more)", R"(garbage "RequestOTCCode":"******" more)"},
      {R"({"RequestKeyboard":"visible","x":"RequestKey"})",
       R"({"RequestKeyboard":"visible","x":"RequestKey"})"},
      {R"({"RequestKey":)", R"({"RequestKey":"******")"},
      {R"({"RequestKey)", R"({"RequestKey)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MaskSecrets(in), out) << in;
}

TEST(MaskSecrets, PlainTextToEncryptIsSecretForThePinPadOnly) {
  const std::string text = R"({"RequestInfo":"1234567890"})";
  const std::pair<const char*, bool> cases[] = {
      {"PIN200110", true}, {"XYZ200110", true}, {"", true}, {"MPN300010", false}, {"PIN200120", false}};
  for (const auto& [method, masked] : cases) {
    EXPECT_EQ(MaskSecrets(text, method) == R"({"RequestInfo":"******"})", masked) << method;
  }
  EXPECT_EQ(MaskSecrets(R"({"RequestPinblock":"1"})", "MPN300010"), R"({"RequestPinblock":"******"})");
}

}  // namespace
