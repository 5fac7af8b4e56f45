// Reports to the management server: accepted only on its success answer,
// otherwise kept in the fallback file.
#include "lullpatch/report/browser_report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lullpatch/config/client_config.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/core/wide_text.h"
#include "testing/files.h"
#include "testing/servers/fake_bank_server.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeBankServer;

// Each test runs in a temporary working directory, because the fallback file is opened by a
// relative name. The client values are reset and pointed at the fake server, so nothing set by an
// earlier test is used.
class BrowserReportTest : public ::testing::Test {
 protected:
  BrowserReportTest() {
    fs::current_path(dir_.path());
    ChangeClientValues([&](ClientValueSet& v) {
      v = ClientValueSet();
      v.updateUrl = bank_.BaseUrl();
      v.networkEnv = "01";
    });
  }
  std::string ReportUrl() const { return bank_.BaseUrl() + kReportPath; }
  // The fallback file's text (UTF-16LE with its mark).
  std::string Fallback() {
    const std::string bytes = testing_support::ReadFile(kReportFallbackFile);
    std::u16string units;
    // Starts at 2 to skip the byte order mark and joins two bytes with the low one first: 7B 00
    // becomes 0x007B, an opening brace. An odd last byte is dropped, and an empty file gives empty
    // text.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    return Utf16ToUtf8(units);
  }

  testing_support::KeepCurrentDirectory keepCwd_;
  testing_support::TempDir dir_;
  FakeBankServer bank_;
};

// Acceptance needs both status 200 and a real JSON true. The text "true", the number 1 and a 201
// answer all send the report to the fallback file.
TEST_F(BrowserReportTest, OnlyABooleanTrueDataIsAcceptance) {
  const struct {
    int status;
    const char* reply;
    bool accepted;
  } cases[] = {
      {200, R"({"data":true})", true},
      {200, R"({"data":"true"})", false},
      {200, R"({"data":1})", false},
      {200, R"({"code":0})", false},
      {200, "", false},
      {200, R"({"data":false})", false},
      {201, R"({"data":true})", false},
      {200, "[true]", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    bank_.Script(kReportPath, {c.status, c.reply});
    // The fallback file keeps the reports of earlier rows, so each row needs a text of its own.
    // The closing brace and line end keep report 1 from matching inside a longer number.
    const std::string text = "{\"report\":" + std::to_string(++n) + "}\n";
    PostBrowserReport(ReportUrl(), text);
    EXPECT_EQ(Fallback().find(text) != std::string::npos, !c.accepted);
    EXPECT_EQ(bank_.Requests().back().body, text);
  }
}

TEST_F(BrowserReportTest, WithoutABaseAddressTheReportLandsInTheFallback) {
  // The path alone names no host, so there is nowhere to send the report; the fake server must see
  // no request.
  PostBrowserReport(kReportPath, "{\"lost\":1}\n");
  EXPECT_NE(Fallback().find("{\"lost\":1}"), std::string::npos);
  EXPECT_TRUE(bank_.Requests().empty());
}

TEST_F(BrowserReportTest, RollbackReport) {
  bank_.Script(kReportPath, {200, R"({"data":true})"});
  Json::Value versions(Json::arrayValue);
  versions.append("2.0");
  // The true and false arguments come back as createScriptFile and rollbackResult, and they differ
  // so that a swap would show.
  ReportRollbackResult("2.1", "2.0", true, false, "2026-01-02 03:04:05", versions);
  ASSERT_EQ(bank_.Requests().size(), 1u);
  EXPECT_EQ(bank_.Requests()[0].path, "/tessalyapi/browser-manager/client/browser/upBrowserProb");
  Json::Value doc;
  ASSERT_EQ(ParseJsonText(bank_.Requests()[0].body, doc), 0);
  const Json::Value& message = doc["Messages"][0];
  EXPECT_EQ(message["key"].asString(), "RollBackReportMessage");
  const Json::Value& details = message["value"];
  EXPECT_EQ(details["browserCurVerNo"].asString(), "2.1");
  EXPECT_EQ(details["browserOldVerNo"].asString(), "2.0");
  EXPECT_TRUE(details["createScriptFile"].asBool());
  EXPECT_FALSE(details["rollbackResult"].asBool());
  EXPECT_EQ(details["rollbackType"].asString(), "manual");
  EXPECT_EQ(details["versionList"], versions);
  // The two times are compared with each other, not with a fixed text.
  EXPECT_EQ(doc["ClientInfo"]["time"], details["rollbackEndTime"]);
  EXPECT_EQ(doc["ClientInfo"]["browserVerNo"].asString(), "2.1");
  EXPECT_EQ(doc["ClientInfo"]["networkEnv"].asString(), "01");
  EXPECT_EQ(doc["ClientInfo"]["proBits"].asString(), "32");
  // The server answered with a boolean true, so no fallback file may appear.
  EXPECT_FALSE(fs::exists(kReportFallbackFile));
}

}  // namespace
