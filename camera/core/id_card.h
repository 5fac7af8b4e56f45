#pragma once
// Identity-card reading: the reader maker's sdtapi.dll (card access) and WltRS.dll (photo
// decoding), both loaded by full path from capturekit's folder for one read at a time, the two
// text-record parsers and the card record the KcGetID exports read.
#include <cstddef>
#include <cstdint>
#include <string>

namespace capturekit {

// The 256-byte text record of a card: UCS-2 little-endian characters, texts padded with blanks.
inline constexpr size_t kCardRecordBytes = 256;

// Resident identity card: byte offset and character count of each field.
struct CardField {
  size_t offset;
  size_t chars;
};
namespace resident {
inline constexpr CardField kName{0, 15}, kSex{30, 1}, kNation{32, 2}, kBirth{36, 8}, kAddress{52, 35},
    kNumber{122, 18}, kAuthority{158, 15}, kValidFrom{188, 8}, kValidTo{204, 8};
static_assert(kValidTo.offset + kValidTo.chars * 2 + 36 == kCardRecordBytes);
}  // namespace resident
// Foreign permanent-residence card.
namespace foreign {
inline constexpr CardField kEnglishName{0, 60}, kSex{120, 1}, kNumber{122, 15}, kCountry{152, 3},
    kName{158, 15}, kValidFrom{188, 8}, kValidTo{204, 8}, kBirth{220, 8}, kCardType{248, 1};
static_assert(kCardType.offset + 2 + 6 == kCardRecordBytes);
}  // namespace foreign

// Reader codes relied on.
inline constexpr int kSdtPort = 1001;
inline constexpr int kSdtCardFound = 159;
inline constexpr int kSdtOk = 144;
inline constexpr int kSdtNoFingerprint = 33;
inline constexpr int kSdtTextBytes = 355;
inline constexpr int kSdtPhotoBytes = 1024;
inline constexpr int kSdtFingerprintBytes = 1024;
inline constexpr int kReadWaitMs = 2000;

// The card's texts, in the ANSI code page (GBK).
struct IdCardRecord {
  std::string name, englishName, sex, nation, birthFull, birthYear, birthMonth, birthDay, number, address,
      authority, validity, headImagePath;
  int cardType = -1;  // -1 none, 0 resident, 1 foreign
};

// A field of a record: exactly its characters converted, cut at the first zero byte.
std::string CardText(const uint8_t* record, CardField field);
// The ethnic-group name of a code (1..56, 97, 98); empty for any other.
std::string NationName(int code);
// Chinese name + "/" + code for a three-letter code of the table (case-sensitive); empty else.
std::string CountryName(const std::string& code);
bool IsForeignRecord(const uint8_t* record);
// Parse a record into card; fields the card kind does not carry are not touched (the reader
// parses into an empty record, and parses none shorter than 256 bytes). A foreign record shorter
// than 256 bytes changes nothing.
void ParseResidentCard(const uint8_t* record, IdCardRecord& card);
void ParseForeignCard(const uint8_t* record, unsigned textLength, IdCardRecord& card);

// Reads run in capturekit's folder; tests point it elsewhere (the folder with a trailing '/').
void SetIdCardFolder(const std::string& folder);
std::string IdCardFolder();
// One read: false when no card was read and parsed within 2000 ms, or a read still runs.
bool ReadIdCard();
IdCardRecord CurrentIdCard();
// Waits for a reader thread that outlived its wait (tests).
void WaitIdCardReader();

}  // namespace capturekit
