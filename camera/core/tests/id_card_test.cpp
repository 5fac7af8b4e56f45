// Identity-card reading through the fake reader libraries, the two parsers, and the composed
// card picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "camera/core/capturekit.h"
#include "camera/core/id_card.h"
#include "camera/core/id_card_image.h"
#include "camera/core/picture.h"
#include "camera/core/tests/test_pictures.h"
#include "platform/code_page.h"
#include "platform/temp_folder.h"
#include "testing/temp_dir.h"
#include "testing/vendors/vendor_kit.h"

namespace {

using capturekit::CardField;
using capturekit::IdCardRecord;
namespace resident = capturekit::resident;
namespace foreign = capturekit::foreign;

std::string G(const char* utf8) { return platform::Utf8ToGbk(utf8); }

// A record with fields written as UTF-16LE, padded with blanks to their length.
struct Record {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(capturekit::kCardRecordBytes, 0);
  Record& Set(CardField f, const std::u16string& text) {
    for (size_t i = 0; i < f.chars; ++i) {
      char16_t c = i < text.size() ? text[i] : u' ';
      bytes[f.offset + 2 * i] = static_cast<uint8_t>(c & 0xFF);
      bytes[f.offset + 2 * i + 1] = static_cast<uint8_t>(c >> 8);
    }
    return *this;
  }
  const uint8_t* data() const { return bytes.data(); }
};

Record Resident() {
  Record r;
  r.Set(resident::kName, u"张三").Set(resident::kSex, u"1").Set(resident::kNation, u"01");
  r.Set(resident::kBirth, u"19900105").Set(resident::kAddress, u"北京市东城区东长安街一号院二号楼");
  r.Set(resident::kNumber, u"11010119900105123X").Set(resident::kAuthority, u"北京市公安局东城分局");
  r.Set(resident::kValidFrom, u"20150301").Set(resident::kValidTo, u"20350301");
  return r;
}

Record Foreign(const std::u16string& country = u"CAN") {
  Record r;
  r.Set(foreign::kEnglishName, u"SMITH, JOHN").Set(foreign::kSex, u"2").Set(foreign::kNumber, u"CAN110090010101");
  r.Set(foreign::kCountry, country).Set(foreign::kName, u"史密斯").Set(foreign::kValidFrom, u"20200110");
  r.Set(foreign::kValidTo, u"20300110").Set(foreign::kBirth, u"19800131").Set(foreign::kCardType, u"I");
  return r;
}

TEST(IdCardParse, ResidentFields) {
  IdCardRecord card;
  card.englishName = "kept";
  capturekit::ParseResidentCard(Resident().data(), card);
  EXPECT_EQ(card.name, G("张三") + std::string(13, ' '));  // the field's trailing blanks stay
  EXPECT_EQ(card.sex, G("男"));
  EXPECT_EQ(card.nation, G("汉"));
  EXPECT_EQ(card.birthYear, "1990");
  EXPECT_EQ(card.birthMonth, "01");
  EXPECT_EQ(card.birthDay, "05");
  EXPECT_EQ(card.birthFull, "1990" + G("年") + "01" + G("月") + "05" + G("日"));
  EXPECT_EQ(card.number, "11010119900105123X");
  EXPECT_EQ(card.address, G("北京市东城区东长安街一号院二号楼") + std::string(19, ' '));
  EXPECT_EQ(card.validity, "2015.03.01-2035.03.01");
  EXPECT_EQ(card.englishName, "kept");
}

TEST(IdCardParse, ResidentCodesAndLongTermValidity) {
  struct Case {
    std::u16string sex, nation;
    std::string wantSex, wantNation;
  } cases[] = {
      {u"2", u"01", G("女"), G("汉")},   {u"0", u"97", G("女"), G("其他")},
      {u"1", u"98", G("男"), G("外国血统中国籍人士")}, {u"1", u"57", G("男"), ""},
      {u"1", u"AB", G("男"), ""},        {u"1", u"56", G("男"), G("基诺")},
  };
  for (const Case& c : cases) {
    IdCardRecord card;
    Record r = Resident();
    r.Set(resident::kSex, c.sex).Set(resident::kNation, c.nation).Set(resident::kValidTo, u"长期");
    capturekit::ParseResidentCard(r.data(), card);
    EXPECT_EQ(card.sex, c.wantSex);
    EXPECT_EQ(card.nation, c.wantNation);
    // "长期" and six blanks convert to 10 bytes, cut at bytes 1-4, 5-6, 7-8.
    EXPECT_EQ(card.validity, "2015.03.01-" + G("长期") + ".  .  ");
  }
}

TEST(IdCardParse, ForeignCard) {
  IdCardRecord card;
  card.address = "kept";
  capturekit::ParseForeignCard(Foreign().data(), 256, card);
  EXPECT_EQ(card.name, G("史密斯") + std::string(12, ' '));
  EXPECT_EQ(card.englishName.substr(0, 11), "SMITH, JOHN");
  EXPECT_EQ(card.englishName.size(), 60u);
  EXPECT_EQ(card.sex, G("女/F"));
  EXPECT_EQ(card.nation, G("加拿大") + "/CAN");
  EXPECT_EQ(card.birthFull, "1980.01.31");
  EXPECT_EQ(card.birthMonth, "01");
  EXPECT_EQ(card.number, "CAN110090010101");
  EXPECT_EQ(card.validity, "2020.01.10-2030.01.10");
  EXPECT_EQ(card.authority, G("公安部/Ministry of Public Security"));
  EXPECT_EQ(card.address, "kept");

  EXPECT_EQ(capturekit::CountryName("can"), "");
  EXPECT_EQ(capturekit::CountryName("AFG"), G("阿富汗") + "/AFG");
  EXPECT_EQ(capturekit::CountryName("ZWE"), G("津巴布韦") + "/ZWE");
  IdCardRecord lower;
  capturekit::ParseForeignCard(Foreign(u"can").data(), 256, lower);
  EXPECT_EQ(lower.nation, "");

  IdCardRecord shortRecord;
  shortRecord.name = "before";
  capturekit::ParseForeignCard(Foreign().data(), 255, shortRecord);
  EXPECT_EQ(shortRecord.name, "before");
  EXPECT_TRUE(capturekit::IsForeignRecord(Foreign().data()));
  EXPECT_FALSE(capturekit::IsForeignRecord(Resident().data()));
}

// A 16 x 20 BMP (1014 bytes, fits the reader's 1024-byte photo): background 254 with a
// blue-green-red (10, 100, 200) block in its middle.
std::vector<uint8_t> SmallPhoto() {
  cv::Mat m(20, 16, CV_8UC3, cv::Scalar(254, 254, 254));
  m(cv::Rect(4, 5, 8, 10)).setTo(cv::Scalar(10, 100, 200));
  std::vector<uint8_t> dib = capturekit::PackedDib(m);
  std::vector<uint8_t> file = {'B', 'M'};
  uint32_t size = static_cast<uint32_t>(14 + dib.size()), offset = 54;
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(size >> (8 * i)));
  file.insert(file.end(), 4, 0);
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(offset >> (8 * i)));
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

class IdCardRead : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    folder_ = dir_.path() + "/";
    control_ = dir_ / "control";
    fs::create_directories(control_);
    testing_support::UseFakeControlDir(control_);
    Install("fake_sdtapi", "sdtapi.dll");
    Install("fake_wltrs", "WltRS.dll");
    WriteFile("resident.bin", Resident().bytes);
    WriteFile("photo.bin", SmallPhoto());
    capturekit::SetIdCardFolder(folder_);
  }
  void TearDown() override {
    capturekit::WaitIdCardReader();
    capturekit::SetIdCardFolder("");
  }
  void Install(const char* fake, const char* name) {
    std::filesystem::copy_file(testing_support::FakeLibraryPath(fake), folder_ + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder_ + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
  }
  void Script(const std::string& readLine, const std::string& extra = "") {
    std::string source = "record=\"" + folder_ + "resident.bin\" photo=\"" + folder_ + "photo.bin\"";
    testing_support::WriteScript(control_, "sdtapi.dll",
                                 readLine + " " + source + "\n" + extra + (extra.empty() ? "" : " " + source + "\n"));
  }
  std::vector<std::string> Calls() { return testing_support::ReadCalls(control_, "sdtapi.dll"); }

  testing_support::TempDir dir_;
  std::string folder_, control_;
};

TEST_F(IdCardRead, ReadsAResidentCardWithItsPhoto) {
  Script("SDT_ReadBaseFPMsg result=144");
  ASSERT_TRUE(KcReadIDCard());
  EXPECT_EQ(KcGetIDType(), 0);
  const char* name = KcGetIDName();
  const char* english = KcGetIDEName();
  EXPECT_EQ(std::string(name), G("张三") + std::string(13, ' '));  // still valid after another getter
  EXPECT_STREQ(english, "");
  EXPECT_EQ(std::string(KcGetIDNation()), G("汉"));
  EXPECT_STREQ(KcGetIDTermDay(), "2015.03.01-2035.03.01");
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "SDT_StartFindIDCard(1001, zeroed, 1)");
  EXPECT_EQ(calls[1], "SDT_SelectIDCard(1001, zeroed, 1)");
  EXPECT_EQ(calls[2], "SDT_ReadBaseFPMsg(1001, zeroed, 0, zeroed, 0, zeroed, 0, 1)");

  const char* path = KcGetIDHeadImagePath();
  EXPECT_EQ(std::string(path), folder_ + "zp.jpg");
  const char* base64 = KcGetIDHeadImageBase64();
  EXPECT_EQ(std::string(path), folder_ + "zp.jpg");  // the path's copy outlives the Base64 call
  EXPECT_EQ(std::string(base64).substr(0, 4), "/9j/");  // a JPEG's first bytes
  capturekit::Picture jpeg;
  ASSERT_TRUE(capturekit_test::LoadPictureFile(folder_ + "zp.jpg", jpeg));
  EXPECT_EQ(jpeg.pixels.cols, 16);
  EXPECT_EQ(jpeg.pixels.rows, 20);
}

TEST_F(IdCardRead, CodeThirtyThreeReadsAgainWithoutFingerprints) {
  Script("SDT_ReadBaseFPMsg result=33", "SDT_ReadBaseMsg result=144");
  ASSERT_TRUE(KcReadIDCard());
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].rfind("SDT_ReadBaseMsg(1001, ", 0), 0u) << calls[3];
  EXPECT_EQ(std::string(KcGetIDBirthMonth()), "01");
}

TEST_F(IdCardRead, AFailedReadClearsThePreviousPerson) {
  Script("SDT_ReadBaseFPMsg result=144");
  ASSERT_TRUE(KcReadIDCard());
  ASSERT_NE(std::string(KcGetIDName()), "");
  testing_support::WriteScript(control_, "sdtapi.dll", "SDT_StartFindIDCard result=128\nSDT_ReadBaseFPMsg result=65\n");
  EXPECT_FALSE(KcReadIDCard());
  EXPECT_EQ(KcGetIDType(), -1);
  EXPECT_STREQ(KcGetIDName(), "");
  EXPECT_STREQ(KcGetIDNum(), "");
  EXPECT_STREQ(KcGetIDHeadImagePath(), "");
  EXPECT_EQ(Calls().size(), 6u);  // the failed read still went through find, select and read
}

TEST_F(IdCardRead, MissingLibraryOrEntryPointFails) {
  std::filesystem::remove(folder_ + "sdtapi.dll");
  EXPECT_FALSE(KcReadIDCard());
  EXPECT_EQ(KcGetIDType(), -1);
  Install("fake_sdtapi_no_fp", "sdtapi.dll");
  Script("SDT_ReadBaseMsg result=144");
  EXPECT_FALSE(KcReadIDCard());
  EXPECT_TRUE(Calls().empty());  // nothing is called when an entry point is missing
}

TEST_F(IdCardRead, ASlowReaderFillsTheCardLater) {
  Script("SDT_ReadBaseFPMsg result=144 delay_ms=2600");
  EXPECT_FALSE(KcReadIDCard());
  EXPECT_FALSE(KcReadIDCard());  // refused: the first read still runs
  capturekit::WaitIdCardReader();
  EXPECT_EQ(KcGetIDType(), 0);
  EXPECT_EQ(std::string(KcGetIDName()), G("张三") + std::string(13, ' '));
  EXPECT_EQ(Calls().size(), 3u);
}

// Every text getter's answer, name to validity.
std::vector<std::string> AllTexts() {
  std::vector<std::string> texts;
  for (auto getter : {KcGetIDName, KcGetIDEName, KcGetIDSex, KcGetIDNation, KcGetIDBirthYear, KcGetIDBirthMonth,
                      KcGetIDBirthDay, KcGetIDBirthFull, KcGetIDNum, KcGetIDAddress, KcGetIDDepart, KcGetIDTermDay})
    texts.push_back(getter());
  return texts;
}
const std::vector<std::string> kNoTexts(12, "");

TEST_F(IdCardRead, ForeignCardAndShortRecord) {
  Script("SDT_ReadBaseFPMsg result=144");
  ASSERT_TRUE(KcReadIDCard());
  ASSERT_EQ(KcGetIDType(), 0);
  // A foreign record too short to parse is read, and answers no text, least of all the previous
  // customer's.
  WriteFile("resident.bin", Foreign().bytes);
  Script("SDT_ReadBaseFPMsg result=144 textlen=200");
  EXPECT_TRUE(KcReadIDCard());
  EXPECT_EQ(KcGetIDType(), 1);
  EXPECT_EQ(AllTexts(), kNoTexts);

  Script("SDT_ReadBaseFPMsg result=144");
  ASSERT_TRUE(KcReadIDCard());
  EXPECT_EQ(KcGetIDType(), 1);
  EXPECT_EQ(std::string(KcGetIDNation()), G("加拿大") + "/CAN");
  EXPECT_EQ(std::string(KcGetIDEName()).substr(0, 5), "SMITH");
  EXPECT_STREQ(KcGetIDAddress(), "");
  Script("SDT_ReadBaseFPMsg result=144 textlen=255");
  EXPECT_TRUE(KcReadIDCard());
  EXPECT_EQ(KcGetIDType(), 1);
  EXPECT_EQ(AllTexts(), kNoTexts);
}

// Whatever way a read ends, no text of the card read before it survives.
TEST_F(IdCardRead, NoTextOfAnEarlierCardSurvivesANewRead) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool read;
    int type;
  } cases[] = {
      {"no sdtapi.dll", [&] { std::filesystem::remove(folder_ + "sdtapi.dll"); }, false, -1},
      {"an entry point missing", [&] { Install("fake_sdtapi_no_fp", "sdtapi.dll"); }, false, -1},
      {"a reader still reading", [&] { Script("SDT_ReadBaseFPMsg result=144 delay_ms=2600"); }, false, -1},
      {"a short foreign record", [&] {
         WriteFile("resident.bin", Foreign().bytes);
         Script("SDT_ReadBaseFPMsg result=144 textlen=120");
       }, true, 1},
      // Nothing of a record too short to parse is read: no sex, birth or validity made of its blanks.
      {"a short resident record", [&] { Script("SDT_ReadBaseFPMsg result=144 textlen=120"); }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install("fake_sdtapi", "sdtapi.dll");
    WriteFile("resident.bin", Resident().bytes);
    Script("SDT_ReadBaseFPMsg result=144");
    ASSERT_TRUE(KcReadIDCard());
    ASSERT_NE(AllTexts(), kNoTexts);
    c.prepare();
    EXPECT_EQ(KcReadIDCard(), c.read);
    EXPECT_EQ(KcGetIDType(), c.type);
    EXPECT_EQ(AllTexts(), kNoTexts);
    capturekit::WaitIdCardReader();
  }
  // A foreign sex code outside the four known ones answers no sex, not the resident's.
  Install("fake_sdtapi", "sdtapi.dll");
  WriteFile("resident.bin", Resident().bytes);
  Script("SDT_ReadBaseFPMsg result=144");
  ASSERT_TRUE(KcReadIDCard());
  ASSERT_EQ(std::string(KcGetIDSex()), G("男"));
  WriteFile("resident.bin", Foreign().Set(foreign::kSex, u"5").bytes);
  ASSERT_TRUE(KcReadIDCard());
  EXPECT_EQ(KcGetIDType(), 1);
  EXPECT_STREQ(KcGetIDSex(), "");
  EXPECT_EQ(std::string(KcGetIDName()), G("史密斯") + std::string(12, ' '));
}

// The next customer's record never shows the previous one's face: a photo that does not decode
// leaves no head picture, and each card kind clears the fields of the other.
TEST_F(IdCardRead, APhotoThatDoesNotDecodeLeavesNoHeadPicture) {
  namespace fs = std::filesystem;
  Script("SDT_ReadBaseFPMsg result=144");
  ASSERT_TRUE(KcReadIDCard());
  ASSERT_EQ(std::string(KcGetIDHeadImagePath()), folder_ + "zp.jpg");
  ASSERT_EQ(std::string(KcGetIDHeadImageBase64()).substr(0, 4), "/9j/");
  ASSERT_NE(std::string(KcGetIDAddress()), "");

  WriteFile("resident.bin", Foreign().bytes);
  WriteFile("photo.bin", std::vector<uint8_t>(600, 0x5A));
  ASSERT_TRUE(KcReadIDCard());
  EXPECT_EQ(KcGetIDType(), 1);
  EXPECT_EQ(std::string(KcGetIDEName()).substr(0, 5), "SMITH");
  EXPECT_STREQ(KcGetIDHeadImagePath(), "");
  EXPECT_STREQ(KcGetIDHeadImageBase64(), "");
  EXPECT_STREQ(KcGetIDAddress(), "");
  EXPECT_FALSE(fs::exists(folder_ + "zp.bmp"));
  EXPECT_FALSE(fs::exists(folder_ + "zp.jpg"));
  // The card picture shows no photo either: the template's tint where the photo stood.
  capturekit::Picture card;
  ASSERT_TRUE(capturekit_test::LoadPictureFile(KcMakeIDCard(), card));
  cv::Vec3b centre = card.pixels.at<cv::Vec3b>(60 + 85, 300 + 70);
  EXPECT_GT(centre[0], 150);

  WriteFile("resident.bin", Resident().bytes);
  WriteFile("photo.bin", SmallPhoto());
  ASSERT_TRUE(KcReadIDCard());
  EXPECT_EQ(KcGetIDType(), 0);
  EXPECT_STREQ(KcGetIDEName(), "");
  EXPECT_EQ(std::string(KcGetIDHeadImagePath()), folder_ + "zp.jpg");
}

// --- The card picture ---

// Rows [top, bottom) x columns [left, right) holding a dark (text) pixel.
bool HasInk(const cv::Mat& m, int left, int top, int right, int bottom) {
  cv::Mat grey;
  cv::cvtColor(m(cv::Rect(left, top, right - left, bottom - top)), grey, cv::COLOR_BGR2GRAY);
  double lo = 0;
  cv::minMaxLoc(grey, &lo);
  return lo < 90;
}

TEST_F(IdCardRead, CardPictureSizeHalvesPhotoAndAddressLines) {
  Script("SDT_ReadBaseFPMsg result=144");
  ASSERT_TRUE(KcReadIDCard());
  for (auto getter : {KcGetIDName, KcGetIDSex, KcGetIDNation, KcGetIDBirthYear, KcGetIDBirthMonth,
                      KcGetIDBirthDay, KcGetIDAddress, KcGetIDNum, KcGetIDDepart, KcGetIDTermDay})
    getter();
  std::string path = KcMakeIDCard();
  EXPECT_EQ(std::filesystem::path(path).filename(), "IDC1.jpg");
  capturekit::Picture card;
  ASSERT_TRUE(capturekit_test::LoadPictureFile(path, card));
  EXPECT_EQ(card.pixels.cols, 494);
  EXPECT_EQ(card.pixels.rows, 631);
  EXPECT_EQ(card.dpi, 143);
  std::filesystem::copy_file(path, std::string(KWEP_SCREENSHOT_DIR) + "/id_card.jpg",
                             std::filesystem::copy_options::overwrite_existing);
  // The photo's block (rows 5-14 of 20, columns 4-11 of 16) lands at (300, 60) scaled by 8.75 and
  // 8.5; its centre pixel keeps the photo's colour, a corner shows the template.
  cv::Vec3b centre = card.pixels.at<cv::Vec3b>(60 + 85, 300 + 70);
  EXPECT_NEAR(centre[0], 10, 12);
  EXPECT_NEAR(centre[1], 100, 12);
  EXPECT_NEAR(centre[2], 200, 12);
  cv::Vec3b corner = card.pixels.at<cv::Vec3b>(60 + 5, 300 + 5);
  EXPECT_GT(corner[0], 230);
  EXPECT_LT(corner[2], 254);  // the template's tint, not the photo's 254 background
  // The 16-character address: two lines from y 181 and 206, nothing at 233.
  EXPECT_TRUE(HasInk(card.pixels, 90, 181, 290, 200));
  EXPECT_TRUE(HasInk(card.pixels, 90, 206, 290, 225));
  EXPECT_FALSE(HasInk(card.pixels, 90, 233, 290, 255));
  // The number's 18th character ends near x 411 + its width.
  EXPECT_TRUE(HasInk(card.pixels, 405, 274, 425, 295));
  EXPECT_FALSE(HasInk(card.pixels, 430, 274, 490, 295));

  struct Half {
    const char* (*make)();
    int rows;
  } halves[] = {{KcMakeIDCardFrontBase64, 315}, {KcMakeIDCardBackBase64, 316}, {KcMakeIDCardBase64, 631}};
  for (const Half& h : halves) {
    std::string text = h.make();
    EXPECT_EQ(text.substr(0, 4), "/9j/");
    capturekit::Picture half;
    ASSERT_TRUE(capturekit_test::LoadPictureFile(platform::ProcessTempDirectory() + "ID1.jpg", half));
    EXPECT_EQ(half.pixels.rows, h.rows);
    EXPECT_EQ(half.pixels.cols, 494);
  }
}

// The card picture draws the texts the getters answered for the card read last: a page that asks
// a foreign card for no address gets no address of the resident card read before.
TEST_F(IdCardRead, TheCardPictureDrawsNoTextOfAnEarlierCard) {
  Script("SDT_ReadBaseFPMsg result=144");
  ASSERT_TRUE(KcReadIDCard());
  AllTexts();
  capturekit::Picture card;
  ASSERT_TRUE(capturekit_test::LoadPictureFile(KcMakeIDCard(), card));
  ASSERT_TRUE(HasInk(card.pixels, 90, 170, 290, 255));  // the resident's address
  ASSERT_TRUE(HasInk(card.pixels, 90, 105, 140, 130));   // sex
  ASSERT_TRUE(HasInk(card.pixels, 195, 105, 290, 130));  // nation

  WriteFile("resident.bin", Foreign().bytes);
  ASSERT_TRUE(KcReadIDCard());
  ASSERT_EQ(KcGetIDType(), 1);
  KcGetIDName();
  KcGetIDEName();
  KcGetIDNum();
  ASSERT_TRUE(capturekit_test::LoadPictureFile(KcMakeIDCard(), card));
  EXPECT_TRUE(HasInk(card.pixels, 90, 70, 290, 100));  // the foreign card's name
  EXPECT_FALSE(HasInk(card.pixels, 90, 170, 290, 255));
  EXPECT_FALSE(HasInk(card.pixels, 90, 105, 140, 130));   // sex
  EXPECT_FALSE(HasInk(card.pixels, 195, 105, 290, 130));  // nation
}

TEST(IdCardPicture, AddressLinesAndDateParts) {
  testing_support::TempDir dir;
  struct Case {
    int chars;
    int firstLineY;
    bool line206, line233;
  } cases[] = {{11, 177, false, false}, {12, 181, true, false}, {22, 181, true, false}, {23, 181, true, true}};
  int firstInkAt177 = -1;
  capturekit::GetterCopies saved = capturekit::IdGetterCopies();
  for (const Case& c : cases) {
    capturekit::GetterCopies& t = capturekit::IdGetterCopies();
    t = capturekit::GetterCopies();
    std::string address;
    for (int i = 0; i < c.chars; ++i) address += G("国");
    t.address = address;
    t.birthMonth = c.chars == 11 ? "01" : "11";
    capturekit::ComposeIdCardImage(dir / "card.jpg");
    capturekit::Picture card;
    ASSERT_TRUE(capturekit_test::LoadPictureFile(dir / "card.jpg", card));
    const cv::Mat& m = card.pixels;
    SCOPED_TRACE(c.chars);
    // The first line's ink starts 4 rows lower when the address takes more than one line.
    int firstInk = -1;
    for (int y = 170; y < 205 && firstInk < 0; ++y)
      if (HasInk(m, 90, y, 290, y + 1)) firstInk = y;
    ASSERT_GE(firstInk, c.firstLineY);
    if (c.firstLineY == 177) firstInkAt177 = firstInk;
    else EXPECT_EQ(firstInk - firstInkAt177, 4);
    EXPECT_EQ(HasInk(m, 90, 208, 290, 222), c.line206);
    EXPECT_EQ(HasInk(m, 90, 235, 290, 249), c.line233);
    if (c.chars == 23) {
      EXPECT_FALSE(HasInk(m, 110, 233, 290, 255));  // the third line holds one character
    }
    // Month "01" drawn as "1" from x 179; "11" from x 174.
    EXPECT_EQ(HasInk(m, 174, 146, 178, 160), c.chars != 11);
  }
  capturekit::IdGetterCopies() = saved;
}

}  // namespace
