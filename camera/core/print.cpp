#include "camera/core/print.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

#include <cstdio>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "camera/core/capture.h"
#include "camera/core/capturekit.h"
#include "camera/core/kc_log.h"
#include "camera/core/message_box.h"
#include "platform/temp_folder.h"

namespace capturekit {

namespace {

std::mutex& SinkLock() {
  static std::mutex m;
  return m;
}
PrintSink& Sink() {
  static PrintSink sink;
  return sink;
}

// The default destination's name, or empty.
std::string DefaultDestination() {
  cups_dest_t* dests = nullptr;
  int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::string name;
  if (cups_dest_t* d = cupsGetDest(nullptr, nullptr, n, dests)) name = d->name;
  cupsFreeDests(n, dests);
  return name;
}

void PrintThroughCups(const cv::Mat& picture, const PrintPage& page, const PrintPlacement& place) {
  std::string dest = DefaultDestination();
  if (dest.empty()) {
    ShowMessageBox(nullptr, kNoPrinterText, kPrintCaption, MessageBoxIcon::kInformation);
    return;
  }
  std::string dir = platform::ProcessTempDirectory();
  if (dir.empty()) return;
  std::string pdf = dir + "kcprint.pdf";
  if (WritePrintPdf(picture, page, place, pdf)) {
    // An empty document name, as the page host's prints have.
    if (cupsPrintFile2(CUPS_HTTP_DEFAULT, dest.c_str(), pdf.c_str(), "", 0, nullptr) == 0)
      KcLog("print failed: %s", cupsLastErrorString());
  }
  std::remove(pdf.c_str());
}

}  // namespace

PrintPlacement PlacePicture(const PrintPage& page, int pictureWidth, int pictureHeight) {
  PrintPlacement p;
  if (page.widthMm < 10 || page.heightMm < 10) return p;
  const int perCmAcross = page.widthPx / (page.widthMm / 10);
  const int perCmDown = page.heightPx / (page.heightMm / 10);
  p.width = perCmAcross * (pictureWidth / kPrintPixelsPerCmAcross);
  p.height = perCmDown * (pictureHeight / kPrintPixelsPerCmDown);
  p.x = (page.widthPx - p.width) / 2;
  p.y = (page.heightPx - p.height) / 2;
  return p;
}

PrintPage DefaultPrintPage() { return PrintPage{4960, 7015, 210, 297}; }

void SetPrintSink(PrintSink sink) {
  std::lock_guard<std::mutex> g(SinkLock());
  Sink() = std::move(sink);
}

bool WritePrintPdf(const cv::Mat& picture, const PrintPage& page, const PrintPlacement& place,
                   const std::string& path) {
  const double pointsPerMm = 72.0 / 25.4;
  cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), page.widthMm * pointsPerMm, page.heightMm * pointsPerMm);
  if (cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(pdf);
    return false;
  }
  cairo_t* cr = cairo_create(pdf);
  cv::Mat bgra;  // the PDF surface reads the pixels until it is finished
  if (place.width > 0 && place.height > 0 && !picture.empty()) {
    cv::cvtColor(ToBgr(picture), bgra, cv::COLOR_BGR2BGRA);
    cairo_surface_t* image = cairo_image_surface_create_for_data(bgra.data, CAIRO_FORMAT_RGB24, bgra.cols, bgra.rows,
                                                                 static_cast<int>(bgra.step));
    // Device pixels to points, then the picture stretched to its printed size.
    cairo_scale(cr, page.widthMm * pointsPerMm / page.widthPx, page.heightMm * pointsPerMm / page.heightPx);
    cairo_translate(cr, place.x, place.y);
    cairo_scale(cr, static_cast<double>(place.width) / bgra.cols, static_cast<double>(place.height) / bgra.rows);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_surface_destroy(image);
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(pdf);
  bool ok = cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(pdf);
  return ok;
}

int PrintPicture(const Picture& picture) {
  PrintPage page = DefaultPrintPage();
  PrintPlacement place = PlacePicture(page, picture.pixels.cols, picture.pixels.rows);
  PrintSink sink;
  {
    std::lock_guard<std::mutex> g(SinkLock());
    sink = Sink();
  }
  if (sink) sink(picture.pixels, page, place);
  else PrintThroughCups(picture.pixels, page, place);
  return 0;
}

}  // namespace capturekit
