/*
 * Draws both sides of a resident card into one picture, front above back, and hands it out as a
 * JPEG path or as Base64. ComposeIdCardImage refreshes the head picture, copies the cached
 * template, writes the texts at fixed positions, pastes the photo and saves the file; the
 * one-sided exports then crop that file. The texts come from the getter copies, which a new read
 * empties, so a field appears only if its getter was called after the read. The exports share
 * IdResultText, so a returned pointer holds its text only until the next such call.
 */
#include "camera/core/id_card_image.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "camera/core/capturekit.h"
#include "camera/core/kc_export.h"
#include "camera/core/picture.h"
#include "camera/core/upload.h"
#include "platform/code_page.h"
#include "platform/temp_folder.h"

namespace capturekit {

namespace {

constexpr const char* kTextFace = "华文细黑";
constexpr const char* kDateFace = "宋体";
constexpr const char* kNumberFace = "OCR-B 10 BT";
constexpr int kTextHeight = 17;
constexpr int kTextWidth = 8;
constexpr int kNumberSize = 9;
constexpr int kAddressLineChars = 11;

// Cairo over a copy of a BGR picture; Commit writes the drawing back.
class Canvas {
 public:
  // Cairo cannot draw on packed 24-bit pixels, so it works on a four-byte copy. CAIRO_FORMAT_RGB24
  // keeps blue in the lowest byte, which on a little-endian machine is the BGRA order. The surface
  // uses the memory of bgra_ directly, so that must not be reallocated while the surface lives.
  explicit Canvas(cv::Mat& picture) : picture_(picture) {
    cv::cvtColor(picture, bgra_, cv::COLOR_BGR2BGRA);
    surface_ = cairo_image_surface_create_for_data(bgra_.data, CAIRO_FORMAT_RGB24, bgra_.cols, bgra_.rows,
                                                   static_cast<int>(bgra_.step));
    cr_ = cairo_create(surface_);
  }
  // The picture changes only here, when the Canvas goes out of scope. The flush has to come before
  // the pixels are read back, so that pending drawing is in them.
  ~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_flush(surface_);
    cairo_surface_destroy(surface_);
    cv::cvtColor(bgra_, picture_, cv::COLOR_BGRA2BGR);
  }
  // A copy would destroy the same Cairo objects twice.
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  cairo_t* cr() { return cr_; }

 private:
  cv::Mat& picture_;
  cv::Mat bgra_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// A UTF-8 text, black, its box's top-left corner at (x, y), the background left as it is.
// height is the character cell; the width is left to the face's own proportions.
void ShowText(cairo_t* cr, const std::string& utf8, double x, double y, const char* face, int height,
              double r = 0, double g = 0, double b = 0) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, face);
  pango_font_description_set_weight(font, PANGO_WEIGHT_NORMAL);
  // The font is set to 0.8 of the cell height, in Pango units: a height of 17 gives 13.6 pixels.
  pango_font_description_set_absolute_size(font, height * 0.8 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, utf8.c_str(), -1);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  // The layout keeps its own copy of the description, so this one can be freed before the layout.
  pango_font_description_free(font);
  g_object_unref(layout);
}

// Two blanks after each two-byte character but the last: length / 2 - 1 insertions at byte
// positions 2, 6, 10, ...
std::string SpreadPairs(const std::string& text) {
  // Besides having nothing to spread, a text of 0 or 1 bytes would make the unsigned size / 2 - 1
  // below wrap to a huge count.
  if (text.size() < 4) return text;
  std::string out = text;
  size_t insertions = text.size() / 2 - 1;
  // The step is 4 because each insertion moves the rest by two bytes and the next character takes
  // two more. A text of 6 bytes gets blanks at 2 and then at 6, ending with 10 bytes.
  for (size_t i = 0, at = 2; i < insertions && at <= out.size(); ++i, at += 4) out.insert(at, "  ");
  return out;
}

// Wide characters of a GBK text (as UTF-8 pieces).
std::vector<std::string> WideChars(const std::string& gbk) {
  // In UTF-8 the first byte tells the length of a character, so the text can be cut without
  // splitting one. A digit and a Chinese character each count as one piece.
  std::string utf8 = platform::GbkToUtf8(gbk);
  std::vector<std::string> chars;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    chars.push_back(utf8.substr(i, n));
    i += n;
  }
  return chars;
}

// Joins the pieces [from, to); a range reaching past the end is cut short, so callers need not
// limit it.
std::string Join(const std::vector<std::string>& chars, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to && i < chars.size(); ++i) s += chars[i];
  return s;
}

// Picks the layout by the number of characters: up to 11 take one line, up to 22 two lines and
// more take three, with the last line taking all that is left. 25 characters are split 11, 11 and
// 3. A single line sits at y 177, while longer addresses start at 181.
void DrawAddress(const std::string& address, cv::Mat& picture) {
  std::vector<std::string> chars = WideChars(address);
  auto line = [&](size_t from, size_t to, int y) {
    DrawCardText(platform::Utf8ToGbk(Join(chars, from, to)), picture, 90, y, 0, kTextFace, kTextWidth);
  };
  const size_t n = chars.size(), k = kAddressLineChars;
  if (n <= k) {
    line(0, n, 177);
    return;
  }
  line(0, k, 181);
  if (n - k <= k) {
    line(k, n, 206);
    return;
  }
  line(k, 2 * k, 206);
  line(2 * k, n, 233);
}

// A two-digit date part with a leading zero is drawn as its last character, 5 pixels further right.
void DrawDatePart(const std::string& part, cv::Mat& picture, int x, int y) {
  // "03" is drawn as "3" at x + 5, "10" unchanged at x. The empty test comes first because part[0]
  // needs a character.
  if (!part.empty() && part[0] == '0')
    DrawCardText(part.substr(part.size() - 1), picture, x + 5, y, 0, kDateFace, kTextWidth);
  else
    DrawCardText(part, picture, x, y, 0, kDateFace, kTextWidth);
}

cv::Mat MakeTemplate() {
  cv::Mat picture(kCardTemplateHeight, kCardTemplateWidth, CV_8UC3, cv::Scalar(255, 255, 255));
  Canvas canvas(picture);
  cairo_t* cr = canvas.cr();
  // Builds a rounded rectangle from four corner arcs; Cairo joins them with straight edges. The
  // new sub-path keeps a line from being drawn from the previous position.
  auto card = [&](double top) {
    double x = 6, y = top + 6, w = kCardTemplateWidth - 12, h = 303, r = 14;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.93, 0.96, 0.98);
    // The path is kept, so the same outline can be stroked next.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.6, 0.7, 0.8);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
  };
  card(0);
  // The back begins at exactly half the height, which is where CropRows cuts.
  card(kCardTemplateHeight / 2);
  const double label = 0.35;  // blue-grey printed labels
  auto text = [&](const char* s, double x, double y, int h = kTextHeight) {
    ShowText(cr, s, x, y, kTextFace, h, label * 0.6, label, label * 1.8);
  };
  // Front: labels and the empty photo area.
  text("姓 名", 36, 74);
  text("性 别", 36, 109);
  text("民 族", 148, 109);
  text("出 生", 36, 144);
  text("年", 148, 144);
  text("月", 200, 144);
  text("日", 250, 144);
  text("住 址", 36, 177);
  text("公民身份号码", 36, 274);
  cairo_set_source_rgb(cr, 0.97, 0.98, 0.99);
  // The same constants place the photo in ComposeIdCardImage, so area and photo stay aligned.
  cairo_rectangle(cr, kCardPhotoX, kCardPhotoY, kCardPhotoWidth, kCardPhotoHeight);
  cairo_fill(cr);
  // Back: the emblem, the card title and the two labels.
  const double top = kCardTemplateHeight / 2;
  cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
  cairo_arc(cr, 80, top + 70, 38, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.95, 0.8, 0.1);
  for (int i = 0; i < 5; ++i) {
    // Each step turns 144 degrees, joining every second point of a pentagon, which draws a
    // five-pointed star.
    double a = -G_PI / 2 + i * 4 * G_PI / 5;
    if (i == 0) cairo_move_to(cr, 80 + 22 * cos(a), top + 70 + 22 * sin(a));
    else cairo_line_to(cr, 80 + 22 * cos(a), top + 70 + 22 * sin(a));
  }
  cairo_close_path(cr);
  cairo_fill(cr);
  ShowText(cr, "中华人民共和国", 150, top + 40, kTextFace, 30, 0.1, 0.1, 0.1);
  ShowText(cr, "居民身份证", 170, top + 110, kTextFace, 40, 0.1, 0.1, 0.1);
  // These heights are measured from the top of the whole picture and match the y of the authority
  // and validity texts in ComposeIdCardImage.
  text("签发机关", 100, 555);
  text("有效期限", 100, 593);
  return picture;
}

}  // namespace

// The template is drawn once and kept. The clone is needed because copying a cv::Mat shares its
// pixels, and callers draw on the result.
cv::Mat CardTemplate() {
  static const cv::Mat kTemplate = MakeTemplate();
  return kTemplate.clone();
}

void DrawCardText(const std::string& gbk, cv::Mat& picture, int x, int y, char mode, const char* face, int size) {
  // Truncated to whole pixels: size 8 gives 17 and size 9 gives 19.
  const int height = static_cast<int>(size * 2.2);
  Canvas canvas(picture);
  if (mode == 'e' || mode == 'f') {
    const int step = mode == 'e' ? 14 : 10;
    // Modes 'e' and 'f' draw byte by byte at a fixed pitch, so they suit single-byte text only.
    // With 'e', an 18-digit number starting at x 173 has its last digit at 173 + 17 * 14 = 411.
    for (char c : gbk) {
      ShowText(canvas.cr(), platform::GbkToUtf8(std::string(1, c)), x, y, face, height);
      x += step;
    }
    return;
  }
  std::string text = mode == 'd' ? SpreadPairs(gbk) : gbk;
  ShowText(canvas.cr(), platform::GbkToUtf8(text), x, y, face, height);
}

void ComposeIdCardImage(const std::string& path) {
  // Run first because it renews the headImagePath copy used below. The other copies are drawn as
  // the getters left them.
  KcGetIDHeadImagePath();
  const GetterCopies& t = IdGetterCopies();
  cv::Mat card = CardTemplate();
  // Common settings: height 17 (size 8 x 2.2 truncated).
  DrawCardText(t.name, card, 90, 74, 'd', kTextFace, kTextWidth);
  DrawCardText(t.sex, card, 90, 109, 0, kTextFace, kTextWidth);
  DrawCardText(t.nation, card, 195, 109, 0, kTextFace, kTextWidth);
  DrawCardText(t.birthYear, card, 90, 144, 0, kDateFace, kTextWidth);
  DrawDatePart(t.birthMonth, card, 174, 144);
  DrawDatePart(t.birthDay, card, 225, 144);
  DrawAddress(t.address, card);
  DrawCardText(t.number, card, 173, 274, 'e', kNumberFace, kNumberSize);
  DrawCardText(t.authority, card, 198, 555, 0, kTextFace, kTextWidth);
  DrawCardText(t.validity, card, 198, 593, 0, kTextFace, kTextWidth);

  // The decoded card photo, resampled to 140 x 170; its background colour lets the card show.
  std::string photoPath = t.headImagePath;
  size_t dot = photoPath.rfind(".jpg");
  // The bitmap is pasted, not the JPEG made from it: lossy compression shifts pixel values, and
  // the background test below needs exact ones.
  if (dot != std::string::npos) photoPath.replace(dot, 4, ".bmp");
  imaging::PictureBudget budget = imaging::kKitBudget;
  Picture photo;
  if (!photoPath.empty() && LoadPicture(photoPath, photo, budget) && !photo.pixels.empty()) {
    cv::Mat bgr = ToBgr(photo.pixels), sized;
    cv::resize(bgr, sized, cv::Size(kCardPhotoWidth, kCardPhotoHeight), 0, 0, cv::INTER_LINEAR);
    for (int r = 0; r < sized.rows; ++r)
      for (int c = 0; c < sized.cols; ++c) {
        const cv::Vec3b& p = sized.at<cv::Vec3b>(r, c);
        // Only a pixel with all three channels equal to kCardPhotoSkip counts as background.
        if (p[0] == kCardPhotoSkip && p[1] == kCardPhotoSkip && p[2] == kCardPhotoSkip) continue;
        card.at<cv::Vec3b>(kCardPhotoY + r, kCardPhotoX + c) = p;
      }
  }
  Picture out;
  out.pixels = card;
  out.dpi = kCardDpi;
  out.format = kFormatJpeg;
  SavePicture(out, path, kFormatJpeg, kCardJpegQuality);
}

namespace {

// "<first three characters of prefix>1.jpg" in the temporary folder, as the system's numbered
// temporary names with unique number 1 give; the same file every call.
std::string CardOutputPath(const std::string& prefix) {
  // The name is appended directly, so the directory must end with a separator. "IDCard" gives
  // IDC1.jpg and "ID" gives ID1.jpg, so the Base64 exports do not overwrite the file whose path
  // KcMakeIDCard returned.
  return platform::ProcessTempDirectory() + prefix.substr(0, 3) + "1.jpg";
}

// Crops the composed picture to rows [top, bottom) and saves it over itself in its format.
void CropRows(const std::string& path, bool front) {
  imaging::PictureBudget budget = imaging::kKitBudget;
  Picture picture;
  if (!LoadPicture(path, picture, budget)) return;
  int h = picture.pixels.rows;
  // With an odd number of rows the back gets the extra one.
  int top = front ? 0 : h / 2, bottom = front ? h / 2 : h;
  // rowRange is only a view of the full picture; the clone holds just the wanted half.
  picture.pixels = picture.pixels.rowRange(top, bottom).clone();
  std::remove(path.c_str());
  SavePicture(picture, path, picture.format ? picture.format : kFormatJpeg);
}

// Composes the complete card for each call and then cuts the saved file, so front and back each
// cost a full drawing.
const char* Half(bool front) {
  std::string path = CardOutputPath("ID");
  ComposeIdCardImage(path);
  CropRows(path, front);
  IdResultText() = FileToBase64(path);
  return IdResultText().c_str();
}

}  // namespace

}  // namespace capturekit

using capturekit::CardOutputPath;
using capturekit::IdResultText;
using capturekit::KcGuarded;
using capturekit::kEmptyText;

// Returns the path of the file, which the next call writes again under the same name.
const char* KcMakeIDCard(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    std::string path = CardOutputPath("IDCard");
    capturekit::ComposeIdCardImage(path);
    IdResultText() = path;
    return IdResultText().c_str();
  });
}

const char* KcMakeIDCardBase64(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* {
    std::string path = CardOutputPath("ID");
    capturekit::ComposeIdCardImage(path);
    IdResultText() = capturekit::FileToBase64(path);
    return IdResultText().c_str();
  });
}

const char* KcMakeIDCardFrontBase64(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* { return capturekit::Half(true); });
}
const char* KcMakeIDCardBackBase64(void) {
  return KcGuarded(__func__, kEmptyText, [&]() -> const char* { return capturekit::Half(false); });
}
