/*
 * Turns the current preview frame into a picture file, a picture in memory or Base64 text, and
 * rewrites saved captures in place. Each capture first copies the frame and then mirrors, crops,
 * turns and recolours that copy. The order of these steps differs between the captures and is part
 * of the result, because a crop rectangle refers to the picture as it stands at that moment.
 * Two-sided captures keep the first side in a file and their progress in the camera's counter, and
 * call themselves once for the second side.
 */
#include "camera/core/capture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <opencv2/imgproc.hpp>

#include "camera/core/frame_detect.h"
#include "camera/core/kc_codes.h"
#include "camera/core/message_box.h"
#include "camera/core/sample_grabber.h"
#include "camera/core/sounds.h"
#include "camera/core/upload.h"
#include "camera/core/watermark.h"
#include "platform/clock.h"
#include "platform/temp_folder.h"

namespace capturekit {
namespace {

bool HasArea(const KcRect& r) { return r.right > r.left && r.bottom > r.top; }

void Crop(cv::Mat& m, const KcRect& r) {
  cv::Rect cut(r.left, r.top, r.right - r.left, r.bottom - r.top);
  // The rectangle is clipped to the picture: columns 60 to 140 of a picture 100 wide become 60 to
  // 100. One that lies wholly outside leaves the picture uncut.
  cut &= cv::Rect(0, 0, m.cols, m.rows);
  // Without clone the result would remain a view into the larger picture's memory.
  if (cut.area() > 0) m = m(cut).clone();
}

// The dot is not part of the result, and a path without any dot comes back whole.
std::string Extension(const std::string& path) {
  auto dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

// Step 5: scan size and selection by the preview's mouse mode.
void ApplyScanSize(CSampleGrabberCB& grabber, cv::Mat& picture, int fw, int fh) {
  KcRect scan = grabber.ScanSizeRect(fw, fh);
  // In this mode nothing is cut here. The scan rectangle is scaled to the preview on screen and
  // becomes the selection, which the caller then crops by. For a frame 2000 wide shown 500 wide
  // from x 10, a scan edge at 400 lands at 10 + 500 * 400 / 2000 = 110.
  if (grabber.mouse_mode() == 2) {
    KcRect client;
    if (!grabber.ClientRectangle(client) || fw <= 0 || fh <= 0) return;
    KcRect d = grabber.DisplayRect(client, fw, fh);
    int dw = d.right - d.left, dh = d.bottom - d.top;
    grabber.SetSelection({d.left + dw * scan.left / fw, d.top + dh * scan.top / fh, d.left + dw * scan.right / fw,
                          d.top + dh * scan.bottom / fh});
    return;
  }
  if (scan.left > 0 || scan.top > 0 || scan.right < fw || scan.bottom < fh) Crop(picture, scan);
}

// Colour mode 1 grey, 2 black and white (split at level, saved one bit a pixel).
void ApplyColour(Picture& picture, int mode, int level) {
  if (mode != 1 && mode != 2) return;
  cv::Mat grey = ToGrey(picture.pixels);
  // Values above level become 255 and the rest 0, so a pixel equal to level turns black.
  if (mode == 2) cv::threshold(grey, grey, level, 255, cv::THRESH_BINARY);
  picture.pixels = grey;
  picture.bilevel = mode == 2;
}

cv::Mat StackSides(const cv::Mat& first, const cv::Mat& second) {
  cv::Mat a = ToBgr(first), b = ToBgr(second);
  // White fills what the narrower side leaves free: sides of 1000 x 800 and 900 x 700 give 1000 x
  // 1500 with a white strip 100 wide beside the second. Both are converted to BGR first, so a grey
  // side can be joined to a coloured one.
  cv::Mat canvas(a.rows + b.rows, std::max(a.cols, b.cols), CV_8UC3, cv::Scalar(255, 255, 255));
  a.copyTo(canvas(cv::Rect(0, 0, a.cols, a.rows)));
  b.copyTo(canvas(cv::Rect(0, a.rows, b.cols, b.rows)));
  return canvas;
}

std::string PdfPageName() {
  std::string temp = platform::ProcessTempDirectory();
  platform::LocalTime t = platform::NowUtc();
  char name[64];
  std::snprintf(name, sizeof name, kPdfPageFormat, t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
  return temp + name + ".jpg";
}

}  // namespace

// The result is 1 only when this very call saved the finished file. A stored PDF page and the
// first side of a two-sided capture answer 0 as well.
int CaptureToFile(CCamera& camera, const std::string& path) {
  CSampleGrabberCB& grabber = camera.preview();
  cv::Mat frame = grabber.CopyFrame();
  if (frame.empty()) return 0;
  PlaySound(Sound::kShutter);
  // The size before any cut is kept, because the scaling below needs the ratio between whole frame
  // and selected size.
  const int fw = frame.cols, fh = frame.rows;
  const int format = FileFormatFromExtension(path);
  Picture picture{frame, camera.dpi(), 0};
  cv::Mat& m = picture.pixels;
  if (grabber.mirror()) cv::flip(m, m, 1);
  if (grabber.flip()) cv::flip(m, m, 0);
  ApplyScanSize(grabber, m, fw, fh);
  KcRect selection = grabber.SelectionInPicture(m.cols, m.rows);
  if (HasArea(selection)) Crop(m, selection);
  // Automatic cropping steps in only when the selection on screen is a single point; a drawn
  // selection takes precedence.
  KcRect on_screen = grabber.selection();
  if (on_screen.right == on_screen.left && on_screen.bottom == on_screen.top && grabber.auto_crop())
    camera.frame_detection()->CropDocument(m);
  FrameSize selected = camera.SelectedResolution();
  // BuildGraph may have asked for a larger frame than the selected size. With a 1600 x 1200 frame
  // and 1280 x 720 selected, a cut of 800 x 600 is scaled to 640 x 360.
  if (selected.width > 0 && selected.width < fw) {
    unsigned w = static_cast<unsigned>(m.cols) * static_cast<unsigned>(selected.width) / static_cast<unsigned>(fw);
    unsigned h = static_cast<unsigned>(m.rows) * static_cast<unsigned>(selected.height) / static_cast<unsigned>(fh);
    if (w > 0 && h > 0) cv::resize(m, m, cv::Size(static_cast<int>(w), static_cast<int>(h)), 0, 0, cv::INTER_NEAREST);
  }
  // The turn comes after the cuts, since the selection was mapped to the unturned picture.
  RotateQuarter(m, camera.rotate_code());
  ApplyColour(picture, camera.color_mode(), kMonochromeLevel);
  {
    // Watermarks are drawn after the quarter turn, so they are not turned with the picture. The
    // lock object itself is handed on along with the list it guards.
    std::unique_lock<std::recursive_mutex> held(OverlayLock());
    DrawWatermarks(grabber.watermarks(), grabber.picture_counter(), &m, held);
  }

  int quality = kDefaultJpegQuality;
  if (format == kFormatJpeg) quality = camera.jpeg_quality();
  // A PDF capture writes no PDF here: the page is saved as a temporary JPEG and its name
  // collected. In mode 1 the earlier names are dropped, so the list holds just the newest page.
  if (format == kFormatPdf) {
    std::string page = PdfPageName();
    if (SavePicture(picture, page, kFormatJpeg)) {
      if (camera.pdf_mode() == 1) camera.pdf_pages().clear();
      camera.pdf_pages().push_back(page);
    }
    return 0;
  }
  switch (camera.capture_mode()) {
    case 0: {
      int w = static_cast<int>(m.cols / kCaptureShrink), h = static_cast<int>(m.rows / kCaptureShrink);
      // The division is cut to whole pixels, so a very small picture can reach zero, a size that
      // cv::resize rejects.
      if (w <= 0 || h <= 0) return 0;
      cv::resize(m, m, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
      // A black-and-white picture stays black and white: the blend of the shrink is split again.
      if (picture.bilevel && m.channels() == 1) cv::threshold(m, m, kMonochromeLevel, 255, cv::THRESH_BINARY);
      return SavePicture(picture, path, format, quality) ? 1 : 0;
    }
    case 1: {
      const std::string first = kTwoSidedFile + Extension(path);
      if (camera.two_sided_count() == 0) {
        SavePicture(picture, first, format, quality);
        // The counter must change before the nested call, which would otherwise take its frame for
        // a first side again.
        camera.SetTwoSidedCount(1);
        ShowMessageBox(camera.window(), kTurnPageText, kNoticeCaption);
        CaptureToFile(camera, path);  // the second side: the frame after the page was turned
        return 0;
      }
      imaging::PictureBudget budget = imaging::kKitBudget;
      Picture side;
      int result = 0;
      if (LoadPicture(first, side, budget)) {
        Picture canvas{StackSides(side.pixels, m), camera.dpi(), 0};
        result = SavePicture(canvas, path, format, quality) ? 1 : 0;
      }
      // With an error code, remove does not throw when the file is missing. The counter is reset
      // even if the first side could not be loaded, so the next capture starts with a first side.
      std::error_code ec;
      std::filesystem::remove(first, ec);
      camera.SetTwoSidedCount(0);
      return result;
    }
    default:
      return 0;
  }
}

int ClipCapture(CCamera& camera, int left, int top, int width, int height, const std::string& path) {
  CSampleGrabberCB& grabber = camera.preview();
  cv::Mat frame = grabber.CopyFrame();
  if (frame.empty()) return 0;
  const int format = FileFormatFromExtension(path);
  Picture picture{frame, camera.dpi(), 0};
  cv::Mat& m = picture.pixels;
  if (grabber.mirror()) cv::flip(m, m, 1);
  if (grabber.flip()) cv::flip(m, m, 0);
  // The turn follows the preview's rotation and comes before the cut, so the caller's rectangle
  // refers to the turned picture. A width or height of zero or less keeps the whole picture.
  RotateQuarter(m, QuarterOfAngle(grabber.rotation()));
  ApplyColour(picture, camera.color_mode(), kMonochromeLevel);
  if (width > 0 && height > 0) {
    // Edges of the caller's rectangle in 64 bits: a huge width must not wrap into the picture.
    long long right = static_cast<long long>(left) + width, bottom = static_cast<long long>(top) + height;
    KcRect r{left, top, static_cast<int>(std::min<long long>(right, INT32_MAX)),
             static_cast<int>(std::min<long long>(bottom, INT32_MAX))};
    Crop(m, r);
  }
  if (format == kFormatPdf) return 0;
  return SavePicture(picture, path, format) ? 1 : 0;
}

// out is written only on success; a failed capture leaves it as it was.
bool CaptureToMemory(CCamera& camera, Picture& out) {
  CSampleGrabberCB& grabber = camera.preview();
  cv::Mat frame = grabber.CopyFrame();  // a copy taken under the frame lock
  if (frame.empty()) return false;
  const int fw = frame.cols, fh = frame.rows;
  Picture picture{frame, camera.dpi(), 0};
  cv::Mat& m = picture.pixels;
  ApplyScanSize(grabber, m, fw, fh);
  if (grabber.mirror()) cv::flip(m, m, 1);
  if (grabber.flip()) cv::flip(m, m, 0);
  RotateQuarter(m, QuarterOfAngle(grabber.rotation()));
  if (camera.color_mode() == 2) {
    int mode = grabber.threshold_mode();
    // Mode 0 derives the level from the grey picture and mode 1 takes the set value. In other
    // modes level 0 turns all but pure black white.
    int level = mode == 0 ? AutomaticThreshold(ToGrey(m)) : mode == 1 ? grabber.threshold_value() : 0;
    ApplyColour(picture, 2, level);
  } else {
    ApplyColour(picture, camera.color_mode(), 0);
  }
  // Here the selection is mapped after the turn, using the turned picture's size, while
  // CaptureToFile maps it before turning.
  KcRect selection = grabber.SelectionInPicture(m.cols, m.rows);
  if (HasArea(selection)) Crop(m, selection);
  if (grabber.auto_crop()) {
    double angle = grabber.deskew_angle();
    KcRect r = grabber.deskew_rect();
    if (angle != 0) {
      cv::Point2f centre(m.cols / 2.0f, m.rows / 2.0f);
      cv::Mat rot = cv::getRotationMatrix2D(centre, angle, 1.0);
      cv::Rect2f box = cv::RotatedRect(cv::Point2f(), m.size(), static_cast<float>(angle)).boundingRect2f();
      // The matrix turns about the old centre, and these shifts move the result to the centre of
      // the box that holds all the corners. A 100 x 50 picture turned by 90 degrees needs a 50 x
      // 100 box: x shifts by 25 - 50 = -25 and y by 50 - 25 = 25.
      rot.at<double>(0, 2) += box.width / 2.0 - centre.x;
      rot.at<double>(1, 2) += box.height / 2.0 - centre.y;
      cv::Mat turned;
      cv::warpAffine(m, turned, rot, box.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(255));
      m = turned;
    }
    if (HasArea(r)) Crop(m, r);  // nothing sets a deskew rectangle yet: an empty one keeps all
  }
  if (camera.capture_mode() == 1) {
    const std::string first = std::string(kTwoSidedFile) + "jpg";
    if (camera.two_sided_count() == 0) {
      SavePicture(picture, first, kFormatJpeg, camera.jpeg_quality());
      camera.SetTwoSidedCount(1);
      ShowMessageBox(camera.window(), kTurnPageText, kNoticeCaption);
      Picture both;
      // If the second capture fails, picture keeps the first side and is returned alone.
      if (CaptureToMemory(camera, both)) picture = std::move(both);  // the two sides, assembled
    } else {
      imaging::PictureBudget budget = imaging::kKitBudget;
      Picture side;
      if (LoadPicture(first, side, budget)) picture.pixels = StackSides(side.pixels, m);
      camera.SetTwoSidedCount(0);
    }
  }
  out = std::move(picture);
  return true;
}

bool MakeWhiteTransparent(const std::string& path) {
  imaging::PictureBudget budget = imaging::kKitBudget;
  Picture picture;
  if (!LoadPicture(path, picture, budget)) return false;
  cv::Mat bgr = ToBgr(picture.pixels), out;
  cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
  for (int y = 0; y < out.rows; ++y) {
    uint8_t* p = out.ptr<uint8_t>(y);
    for (int x = 0; x < out.cols; ++x, p += 4)
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) p[3] = 0;
  }
  // Saved over the capture rather than after deleting it: a failed save keeps the capture.
  return SavePicture(Picture{out, picture.dpi, 0}, path, kFormatPng);
}

bool KeepBottomRows(const std::string& path, int rows) {
  imaging::PictureBudget budget = imaging::kKitBudget;
  Picture picture;
  if (!LoadPicture(path, picture, budget)) return false;
  cv::Mat& m = picture.pixels;
  // The cut starts at rows counted from the bottom: keeping 300 of 1000 starts at row 700. A
  // picture that is not taller is saved again whole, in the format it was loaded from.
  if (m.rows > rows) m = m(cv::Rect(0, m.rows - rows, m.cols, rows)).clone();
  return SavePicture(picture, path, picture.format);
}

std::string CaptureBase64(CCamera& camera) {
  Picture picture;
  // A failed capture and a failed encoding both give an empty text.
  if (!CaptureToMemory(camera, picture)) return {};
  std::vector<uint8_t> jpeg;
  if (!EncodePicture(picture, kFormatJpeg, jpeg, camera.jpeg_quality())) return {};
  return Base64Text(jpeg.data(), jpeg.size());
}

}  // namespace capturekit
