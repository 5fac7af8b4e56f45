/*
 * Checks how device.ini is created, read, completed with missing elements and rewritten, using
 * real files in a temporary program folder. The tests put raw text in place, call the readers and
 * writers, and often compare the file's text afterwards, because what a write leaves untouched
 * matters as much as the values returned. Two tests run as root and check that owner, mode and
 * access list outlive a rewrite. The program folder override and the hub settings are shared by
 * the whole process, so the fixture puts both back after a test.
 */
#include "perisvc/config/device_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "perisvc/core/locks.h"
#include "platform/program_dir.h"
#include "testing/access_acl.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::ReadFile;

class DeviceConfigTest : public ::testing::Test {
 protected:
  DeviceConfigTest() { platform::OverrideProgramDirectory(dir_.path()); }
  ~DeviceConfigTest() override {
    platform::OverrideProgramDirectory("");
    // The settings are one object reached by reference, so values read by one test would otherwise
    // show up in the next.
    ServiceHubSettings() = HubSettings();
  }

  // Binary mode keeps line ends exactly as given, which the byte comparisons rely on. An existing
  // file is replaced.
  void WriteIni(const std::string& text) { std::ofstream(DeviceIniPath(), std::ios::binary) << text; }
  void WriteDefault() { WriteIni(DefaultDeviceConfigText()); }
  std::string Ini() { return ReadFile(DeviceIniPath()); }

  testing_support::TempDir dir_;
};

TEST_F(DeviceConfigTest, DefaultFileIsWrittenOnceAndReadAtNextStart) {
  // With no file present, the call writes the default one but reports no port, and the log switch
  // stays unset. It takes the second call, further down, to read the port and switch from the
  // file.
  EXPECT_EQ(ReadHubSettings("HUB"), std::nullopt);
  EXPECT_EQ(ServiceHubSettings().responseLogSwitch, '\0');
  EXPECT_EQ(ServiceHubSettings().listenPort, "127.0.0.1:8090");
  std::string text = Ini();
  ASSERT_EQ(text, DefaultDeviceConfigText());
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  // Lines end in CRLF, so subtracting the number of newlines leaves the size without carriage
  // returns. A change to the default text has to change this number too.
  EXPECT_EQ(text.size() - lines, 4710u);  // without the carriage returns
  EXPECT_EQ(text.substr(0, 95),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<Root>\r\n    <HUB Port=\"127.0.0.1:8090\" Secure=\"0\" "
            "/>\r\n");
  EXPECT_NE(
      text.find(
          "\r\n    <ICC   Name=\"0\" Library=\"COMM\" Model=\"COMM\" Default=\"True\" Port=\"0\" "
          "ExtPort=\"\" BaudRate=\"9600\" TimeOut=\"30\" Parity=\"0\" ByteSize=\"8\" StopBits=\"0\" />\r\n"),
      std::string::npos);

  EXPECT_EQ(ReadHubSettings("HUB"), std::optional<std::string>("127.0.0.1:8090"));
  EXPECT_EQ(ServiceHubSettings().responseLogSwitch, '0');
}

TEST_F(DeviceConfigTest, HubVariants) {
  // An absent Secure reads as '0', but an empty one as the null character, which is also what
  // remains when there is no HUB element. MaxConnections falls back to the default for 0 and for
  // text that is no number; rows that leave it out expect the default as well.
  const struct {
    const char* hub;
    std::optional<std::string> port;
    char secure;
    int maxConnections = kDefaultMaxConnections;
  } cases[] = {
      {"<HUB Port=\"9000\" Secure=\"1\" />", "9000", '1'},
      {"<HUB Secure=\"1\" />", std::nullopt, '1'},
      {"<HUB Port=\"127.0.0.1:9001\" />", "127.0.0.1:9001", '0'},
      {"<HUB Port=\"1\" Secure=\"\" />", "1", '\0'},
      {"<ICC Name=\"A\" Library=\"B\" />", std::nullopt, '\0'},
      {"<HUB Port=\"1\" MaxConnections=\"3\" />", "1", '0', 3},
      {"<HUB Port=\"1\" MaxConnections=\"0\" />", "1", '0', kDefaultMaxConnections},
      {"<HUB Port=\"1\" MaxConnections=\"x\" />", "1", '0', kDefaultMaxConnections},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hub);
    // Without this reset, a row whose text lacks HUB would still show the values of the row before
    // it.
    ServiceHubSettings() = HubSettings();
    WriteIni(std::string("<Root>") + c.hub + "</Root>");
    EXPECT_EQ(ReadHubSettings("HUB"), c.port);
    EXPECT_EQ(ServiceHubSettings().responseLogSwitch, c.secure);
    EXPECT_EQ(ServiceHubSettings().maxConnections, c.maxConnections);
  }
  // Well above the 128 pages of the load benchmark.
  static_assert(kDefaultMaxConnections >= 4 * 128);
}

// A file that cannot be parsed is treated differently from a missing one: it is not replaced by
// the default text, readers return nothing and the setter reports failure. Whatever the user had
// in it is still there to repair.
TEST_F(DeviceConfigTest, BrokenFileIsLeftAloneAndReadsNothing) {
  WriteIni("<Root><ICC Name=\"A\"");
  EXPECT_EQ(ReadHubSettings("HUB"), std::nullopt);
  EXPECT_EQ(ReadDeviceConfig("ICC"), nullptr);
  EXPECT_EQ(ReadDeviceConfigForCall("ICC"), nullptr);
  EXPECT_FALSE(SetDeviceAttribute("ICC", "DevMode", "2"));
  EXPECT_EQ(Ini(), "<Root><ICC Name=\"A\"");
}

TEST_F(DeviceConfigTest, ReadsTheDefaultRecords) {
  WriteDefault();
  auto prt = ReadDeviceConfig("PRT");
  ASSERT_TRUE(prt);
  // A printer's port is text, and Port holds the number at its start, which is 0 for LPT1. For ICC
  // further down, PortText is still LPT1 although that element's Port is 0, so the text is not
  // taken over for types that are not printers.
  EXPECT_EQ(prt->PortText, "LPT1");
  EXPECT_EQ(prt->Port, 0);
  EXPECT_TRUE(prt->Default);
  auto icc = ReadDeviceConfigForCall("ICC");
  ASSERT_TRUE(icc);
  EXPECT_EQ(icc->Name, "0");
  EXPECT_EQ(icc->Library, "COMM");
  EXPECT_EQ(icc->BaudRate, 9600);
  EXPECT_EQ(icc->PortText, "LPT1");
  EXPECT_EQ(icc->DevMode, "");  // the default file has no DevMode
  EXPECT_EQ(ReadDeviceConfig("PIN")->type, "PIN200100");
  EXPECT_EQ(ReadDeviceConfig("DCJ")->MachineIP, "127.0.0.1");
  EXPECT_EQ(ReadDeviceConfig("FNG")->Port, 1);
  EXPECT_EQ(Ini(), DefaultDeviceConfigText());  // reading found every element
}

TEST_F(DeviceConfigTest, AttributeReadingRules) {
  // The values are untidy on purpose. Blanks after a Name are cut, numbers are read up to the
  // first character that does not fit, so 3x gives 3, and Default is true for the word in either
  // spelling but not for 1.
  WriteIni(
      "<Root>"
      "<ICC Name=\"YHUA  \" Library=\"COMM\" Port=\"3x\" Default=\"TRUE\" BaudRate=\"\" DevMode=\"2\" />"
      "<MSG Name=\"   \" Library=\"COMM\" />"
      "<PIN Name=\"A\" Library=\"\" />"
      "<IDD Name=\"A\" Library=\"B\" Default=\"1\" Port=\" -7\" />"
      "<LPR Name=\"A\" Library=\"B\" Port=\"USB1\" XOffset=\"12\" YOffset=\"-3\" />"
      "</Root>");
  auto icc = ReadDeviceConfig("ICC");
  ASSERT_TRUE(icc);
  EXPECT_EQ(icc->Name, "YHUA");
  EXPECT_EQ(icc->Port, 3);
  EXPECT_TRUE(icc->Default);
  EXPECT_EQ(icc->BaudRate, 9600);  // empty keeps the default
  EXPECT_EQ(icc->DevMode, "2");
  // A Name of blanks alone is empty once trimmed. An empty Name or Library yields no record at
  // all, so callers have to test for null.
  EXPECT_EQ(ReadDeviceConfig("MSG"), nullptr);
  EXPECT_EQ(ReadDeviceConfig("PIN"), nullptr);
  auto idd = ReadDeviceConfig("IDD");
  EXPECT_FALSE(idd->Default);
  EXPECT_EQ(idd->Port, -7);
  auto lpr = ReadDeviceConfig("LPR");
  EXPECT_EQ(lpr->PortText, "USB1");
  EXPECT_EQ(lpr->XOffset, 12);
  EXPECT_EQ(lpr->YOffset, -3);
}

TEST_F(DeviceConfigTest, MissingElementsAreAddedWithDefaults) {
  WriteIni("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Root>\n<HUB Port=\"8090\" />\n</Root>\n");
  // Reading is not free of side effects: an element that is missing gets written to the file with
  // default values, and the same call returns its record. The added line ends in CRLF even though
  // this file uses bare newlines.
  auto xyz = ReadDeviceConfig("XYZ");
  ASSERT_TRUE(xyz);
  EXPECT_EQ(xyz->Name, "0");
  EXPECT_EQ(xyz->RequestIP, "127.0.0.1");
  EXPECT_EQ(xyz->PortText, "LPT1");
  EXPECT_NE(
      Ini().find(
          "    <XYZ Name=\"0\" Library=\"COMM\" Model=\"COMM\" Default=\"True\" Port=\"0\" ExtPort=\"\" "
          "BaudRate=\"9600\" sWinPort=\"0\" TimeOut=\"30\" Parity=\"0\" ByteSize=\"8\" StopBits=\"0\" "
          "RequestIP=\"127.0.0.1\" DevMode=\"0\" />\r\n"),
      std::string::npos)
      << Ini();
  EXPECT_EQ(ReadDeviceConfig("XYZ")->Name, "0");

  auto twa = ReadDeviceConfigForCall("TWA");
  EXPECT_EQ(twa->Name, "TWA");
  // The record returned on adding has DevMode 0 while the line written has no such attribute. An
  // element read from a file without it gives an empty DevMode, as ICC does in
  // ReadsTheDefaultRecords.
  EXPECT_EQ(twa->DevMode, "0");
  EXPECT_NE(Ini().find("<TWA Name=\"TWA\""), std::string::npos);
  // Cuts out the TWA line alone, because the XYZ element added earlier to the same file does
  // contain DevMode.
  std::string twaLine = Ini().substr(Ini().find("<TWA"));
  twaLine = twaLine.substr(0, twaLine.find('\n'));
  EXPECT_EQ(twaLine.find("DevMode"), std::string::npos);
  EXPECT_EQ(ReadDeviceConfig("TWA")->Name, "TWA");
  EXPECT_EQ(ReadDeviceConfig("QFJ2")->MachineIP, "127.0.0.1");
  EXPECT_EQ(ReadDeviceConfig("LPRX")->XOffset, 0);
}

TEST_F(DeviceConfigTest, NamesThatAreNotPlainAreRefused) {
  WriteDefault();
  // The refused names are too short or too long, start with a digit, or hold characters that would
  // break the markup or a path. ICC, QFJ2 and LPRX elsewhere in these tests show that three or
  // four characters pass. Refusal comes before the file is touched, as the comparison after the
  // loop confirms.
  for (const char* type : {"", "IC", "ICCDE", "1CC", "a b", "<x>", "../", "I\"C"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(ReadDeviceConfig(type), nullptr);
    EXPECT_EQ(ReadDeviceConfigForCall(type), nullptr);
    EXPECT_FALSE(WriteDeviceConfig(CDeviceConfig("YHUA"), type));
    EXPECT_FALSE(SetDeviceAttribute(type, "DevMode", "2"));
  }
  EXPECT_EQ(Ini(), DefaultDeviceConfigText());
  EXPECT_TRUE(IsPlainBrandCode("YHUA"));
  // Brand codes follow a looser rule than element names: a single digit is enough.
  EXPECT_TRUE(IsPlainBrandCode("0"));
  EXPECT_FALSE(IsPlainBrandCode("../x"));
  EXPECT_FALSE(IsPlainBrandCode(""));
}

TEST_F(DeviceConfigTest, WriterReplacesOnlyTheNamedAttributes) {
  WriteDefault();
  auto icc = ReadDeviceConfig("ICC");
  icc->Name = "YHUA";
  icc->Port = 4;
  icc->BaudRate = 115200;
  icc->Parity = 5;     // not written
  icc->DevMode = "2";  // no such attribute: not added
  // Succeeds even though some changed fields are not stored. The checks below read the file again
  // and do not trust the record in memory, which still holds Parity 5 and DevMode 2.
  ASSERT_TRUE(WriteDeviceConfig(*icc, "ICC"));
  auto again = ReadDeviceConfig("ICC");
  EXPECT_EQ(again->Name, "YHUA");
  EXPECT_EQ(again->Port, 4);
  EXPECT_EQ(again->BaudRate, 115200);
  EXPECT_EQ(again->Parity, 0);
  EXPECT_EQ(again->DevMode, "");

  auto prt = ReadDeviceConfig("PRT");
  prt->PortText = "LPT2";
  ASSERT_TRUE(WriteDeviceConfig(*prt, "PRT"));
  EXPECT_EQ(ReadDeviceConfig("PRT")->PortText, "LPT2");
  EXPECT_EQ(ReadDeviceConfig("ICC")->Port, 4);  // a printer port never lands on another type
  EXPECT_EQ(Ini().find(".tmp"), std::string::npos);
  // A leftover temporary file beside device.ini would mean that a write had not been finished.
  EXPECT_FALSE(std::filesystem::exists(DeviceIniPath() + ".tmp"));
}

TEST_F(DeviceConfigTest, OlderNoteCounterGetsMachineAddressInPlaceOfLineSpeed) {
  // This element has BaudRate and no MachineIP. The write puts MachineIP in BaudRate's position
  // and leaves the order and the other attributes as they were.
  WriteIni("<Root><DCJ Name=\"GRG\" Library=\"COMM\" Port=\"0\" BaudRate=\"9600\" TimeOut=\"30\" /></Root>");
  auto dcj = ReadDeviceConfig("DCJ");
  dcj->MachineIP = "10.0.0.9";
  ASSERT_TRUE(WriteDeviceConfig(*dcj, "DCJ"));
  EXPECT_NE(
      Ini().find("<DCJ Name=\"GRG\" Library=\"COMM\" Port=\"0\" MachineIP=\"10.0.0.9\" TimeOut=\"30\" />"),
      std::string::npos)
      << Ini();
}

TEST_F(DeviceConfigTest, WriterAppendsAMissingElement) {
  // The root is self-closing, so it has to be opened up before an element can go inside. Unlike an
  // update, an append writes out the whole set of attributes, including those whose value is
  // empty.
  WriteIni("<Root/>");
  CDeviceConfig r("CENT");
  r.Library = "COMM";
  r.Model = "M1";
  r.type = "PIN200100";
  r.Port = 2;
  ASSERT_TRUE(WriteDeviceConfig(r, "PIN"));
  EXPECT_NE(
      Ini().find("<PIN Name=\"CENT\" Library=\"COMM\" Model=\"M1\" Default=\"True\" type=\"PIN200100\" "
                 "RequestIP=\"\" MachineIP=\"\" Port=\"2\" ExtPort=\"\" BaudRate=\"9600\" TimeOut=\"30\" "
                 "Parity=\"0\" ByteSize=\"8\" StopBits=\"0\" sWinPort=\"0\" />"),
      std::string::npos)
      << Ini();
}

TEST_F(DeviceConfigTest, SetAttributeAndByteOrderMark) {
  WriteIni(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" ?><Root><ICC Name=\"A\" Library=\"B\" /></Root>");
  // ICC has no DevMode yet, so it is added after the last attribute, while Name is replaced where
  // it stands. An element that does not exist is not created, and the call for XXX returns false.
  EXPECT_TRUE(SetDeviceAttribute("ICC", "DevMode", "2"));
  EXPECT_TRUE(SetDeviceAttribute("ICC", "Name", "C"));
  // Searching backwards from position 0 can match just at the start, so this asks whether the file
  // still begins with its byte order mark.
  EXPECT_EQ(Ini().rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(Ini().find("<ICC Name=\"C\" Library=\"B\" DevMode=\"2\" />"), std::string::npos);
  EXPECT_FALSE(SetDeviceAttribute("XXX", "DevMode", "2"));
  // The lock was released: another thread gets it at once.
  EXPECT_EQ(std::async(std::launch::async,
                       [] {
                         int rc = ConfigLock().Lock(true);
                         // Lock returns 0 when the lock was obtained, and it is released in that
                         // case alone.
                         if (rc == 0) ConfigLock().Unlock();
                         return rc;
                       })
                .get(),
            0);
}

// The service run once as root leaves the device.ini of its own account that account's, so the
// account can still read a file only its owner may read.
TEST_F(DeviceConfigTest, RootLeavesTheServiceAccountsFileItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give device.ini to another account";
  WriteDefault();
  ASSERT_EQ(::chown(DeviceIniPath().c_str(), 4321, 4321), 0);
  // With mode 0600 a file left in root's ownership would shut the account out completely, so
  // keeping the mode without the owner would not be enough.
  ASSERT_EQ(::chmod(DeviceIniPath().c_str(), 0600), 0);
  ASSERT_TRUE(SetDeviceAttribute("ICC", "Name", "C"));
  struct stat st {};
  ASSERT_EQ(::stat(DeviceIniPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4321u);
  // The mask drops the file type bits that st_mode also holds and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadDeviceConfig("ICC")->Name, "C");
}

// An ACL on that file stays as it was: the account named in it still reads, and the mask does not
// turn into group bits that let the file's whole group read.
TEST_F(DeviceConfigTest, RootKeepsTheAccessAclOfTheServiceAccountsFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give device.ini to another account";
  if (!testing_support::AclsWorkIn(dir_.path())) GTEST_SKIP() << "no ACLs on the temporary folder's file system";
  using E = testing_support::AclEntry;
  WriteDefault();
  ASSERT_EQ(::chown(DeviceIniPath().c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chmod(DeviceIniPath().c_str(), 0640), 0);
  // Owner reads and writes, account 4330 reads, the file's group has nothing, and the mask allows
  // reading. Digits are the usual permission bits, 6 for read and write and 4 for read.
  const std::string acl =
      testing_support::AclBytes({{E::kUserObj, 6}, {E::kUser, 4, 4330}, {E::kGroupObj, 0}, {E::kMask, 4}, {E::kOther, 0}});
  ASSERT_TRUE(testing_support::SetAcl(DeviceIniPath(), acl));
  ASSERT_TRUE(SetDeviceAttribute("ICC", "Name", "C"));
  EXPECT_EQ(testing_support::AclText(testing_support::GetAcl(DeviceIniPath())), "u::rw-,u:4330:r--,g::---,m::r--,o::---");
  struct stat st {};
  ASSERT_EQ(::stat(DeviceIniPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4321u);
  // On a file with such a list the middle digit of the mode shows the mask, not the group's own
  // entry. The 4 here therefore goes together with g::--- above. Copying the mode without the list
  // would turn it into real read access for the group.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadDeviceConfig("ICC")->Name, "C");
}

// Leading blanks and one sign are accepted, then digits up to the first other character. Text
// without a leading number gives 0, so a result of 0 does not tell "0" from "LPT1". A value too
// large stops at 2147483647 and does not wrap around.
TEST(DecimalPrefix, StandardConversion) {
  const std::pair<const char*, int> cases[] = {
      {"42", 42}, {" 42", 42}, {"42a", 42}, {"LPT1", 0},
      {"-3", -3}, {"+7", 7},   {"", 0},     {"99999999999", 2147483647},
      {"null", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(DecimalPrefix(text), value) << text;
}

}  // namespace
