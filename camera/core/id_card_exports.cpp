// The identity-card exports: the read, the getters (each keeping one copy of its own) and the
// head picture.
#include <string>

#include "camera/core/capturekit.h"
#include "camera/core/id_card.h"
#include "camera/core/id_card_image.h"
#include "camera/core/kc_export.h"
#include "camera/core/picture.h"
#include "camera/core/upload.h"

namespace capturekit {

GetterCopies& IdGetterCopies() {
  static GetterCopies copies;
  return copies;
}

std::string& IdResultText() {
  static std::string text;
  return text;
}

namespace {

// The JPEG beside the head picture: ".bmp" replaced by ".jpg".
std::string JpegPathOf(const std::string& head) {
  std::string path = head;
  size_t dot = path.rfind(".bmp");
  if (dot != std::string::npos) path.replace(dot, 4, ".jpg");
  return path;
}

// Loads the head picture and saves it as JPEG (quality 60); true when it held a picture.
bool ConvertHeadPicture(std::string& jpegPath) {
  std::string head = CurrentIdCard().headImagePath;
  jpegPath = JpegPathOf(head);
  imaging::PictureBudget budget = imaging::kKitBudget;
  Picture picture;
  if (head.empty() || !LoadPicture(head, picture, budget)) return false;
  picture.format = kFormatJpeg;
  SavePicture(picture, jpegPath, kFormatJpeg, 60);
  return true;
}

const char* Keep(std::string& copy, std::string value) {
  copy = std::move(value);
  return copy.c_str();
}

// A new read empties the copies, which the card picture draws: what a getter answered for the
// previous card never shows on the next one. Each copy keeps its memory, so a text a caller still
// holds stays readable (now empty) until its getter is called again.
void EmptyGetterCopies() {
  GetterCopies& t = IdGetterCopies();
  for (std::string* copy : {&t.name, &t.englishName, &t.sex, &t.nation, &t.birthYear, &t.birthMonth, &t.birthDay,
                            &t.birthFull, &t.number, &t.address, &t.authority, &t.validity, &t.headImagePath})
    copy->clear();
}

}  // namespace

}  // namespace capturekit

using capturekit::CurrentIdCard;
using capturekit::IdGetterCopies;
using capturekit::KcGuarded;
using capturekit::Keep;
using capturekit::kEmptyText;

KcBool KcReadIDCard(void) {
  return KcGuarded(__func__, 0, [&]() -> KcBool {
    capturekit::EmptyGetterCopies();
    return capturekit::ReadIdCard() ? 1 : 0;
  });
}
const char* KcGetIDName(void) {
  return KcGuarded(__func__, kEmptyText,
                   [&]() -> const char* { return Keep(IdGetterCopies().name, CurrentIdCard().name); });
}
const char* KcGetIDEName(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    return Keep(IdGetterCopies().englishName, CurrentIdCard().englishName);
  });
}
const char* KcGetIDSex(void) {
  return KcGuarded(__func__, kEmptyText,
                   [&]() -> const char* { return Keep(IdGetterCopies().sex, CurrentIdCard().sex); });
}
const char* KcGetIDNation(void) {
  return KcGuarded(__func__, kEmptyText,
                   [&]() -> const char* { return Keep(IdGetterCopies().nation, CurrentIdCard().nation); });
}
const char* KcGetIDBirthYear(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    return Keep(IdGetterCopies().birthYear, CurrentIdCard().birthYear);
  });
}
const char* KcGetIDBirthMonth(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    return Keep(IdGetterCopies().birthMonth, CurrentIdCard().birthMonth);
  });
}
const char* KcGetIDBirthDay(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    return Keep(IdGetterCopies().birthDay, CurrentIdCard().birthDay);
  });
}
const char* KcGetIDBirthFull(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    return Keep(IdGetterCopies().birthFull, CurrentIdCard().birthFull);
  });
}
const char* KcGetIDNum(void) {
  return KcGuarded(__func__, kEmptyText,
                   [&]() -> const char* { return Keep(IdGetterCopies().number, CurrentIdCard().number); });
}
const char* KcGetIDAddress(void) {
  return KcGuarded(__func__, kEmptyText,
                   [&]() -> const char* { return Keep(IdGetterCopies().address, CurrentIdCard().address); });
}
const char* KcGetIDDepart(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    return Keep(IdGetterCopies().authority, CurrentIdCard().authority);
  });
}
const char* KcGetIDTermDay(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    return Keep(IdGetterCopies().validity, CurrentIdCard().validity);
  });
}
int KcGetIDType(void) {
  return KcGuarded(__func__, -1, [&]() -> int { return CurrentIdCard().cardType; });
}

const char* KcGetIDHeadImagePath(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    std::string jpeg;
    bool loaded = capturekit::ConvertHeadPicture(jpeg);
    return Keep(IdGetterCopies().headImagePath, loaded ? jpeg : std::string());
  });
}

const char* KcGetIDHeadImageBase64(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    std::string jpeg;
    capturekit::ConvertHeadPicture(jpeg);
    return Keep(capturekit::IdResultText(), jpeg.empty() ? std::string() : capturekit::FileToBase64(jpeg));
  });
}
