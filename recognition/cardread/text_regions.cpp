// Front and back text-region detection and field assembly.
#include "recognition/cardread/text_regions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "recognition/cardread/char_tables.h"
#include "recognition/cardread/ctc_decode.h"
#include "recognition/cardread/id_field_parser.h"
#include "recognition/cardread/image_ops.h"
#include "recognition/cardread/yq_error.h"

namespace cardread {

namespace {

constexpr int kViewPixels = kTextViewWidth * kTextViewHeight;
constexpr int kMapPixels = kTextMapWidth * kTextMapHeight;
constexpr int kFrontPlanes = 7;
constexpr int kBackPlanes = 3;

enum FrontPlane { kPlaneName = 1, kPlaneSex = 2, kPlaneNation = 3, kPlaneBirth = 4, kPlaneAddress = 5, kPlaneNumber = 6 };

ocr_text_field Element(const ocr_quad& box) {
  ocr_text_field f{};
  f.box = box;
  return f;
}

// The card stretched onto the 288 x 184 view, as the network's three raw planes.
std::vector<float> ViewPlanes(const im_image& card, Diagnostics& diag, const char* dump) {
  const float w = static_cast<float>(card.width), h = static_cast<float>(card.height);
  const im_pointf from[3] = {{0, 0}, {w, 0}, {w, h}};
  const im_pointf to[3] = {{0, 0}, {kTextViewWidth, 0}, {kTextViewWidth, kTextViewHeight}};
  im_affine_coeffs coeffs{};
  im_affine_coeffs_pts_n(from, to, 3, &coeffs);
  std::vector<unsigned char> view(static_cast<size_t>(kViewPixels) * 3, 0);
  im_image viewImage{view.data(), card.format, kTextViewWidth, kTextViewHeight};
  im_affine_transform(&card, &coeffs, &viewImage);
  diag.dump_image(viewImage, dump);
  std::vector<float> planes(static_cast<size_t>(kViewPixels) * 3);
  to_planes_bgr_raw(viewImage, planes.data());
  return planes;
}

// The text-region network run on the card's view: `planes` maps of the text-map size. `name`
// prefixes the log lines, `dump` names the dumped view.
std::vector<float> TextMaps(MurvAlgo& algo, const im_image& card, Diagnostics& diag, const char* tag, const char* name,
                            const char* dump, int planes) {
  check_rgb_bgr(card);
  std::vector<float> input = ViewPlanes(card, diag, dump);
  std::vector<float> output(static_cast<size_t>(kMapPixels) * planes);
  diag.log(tag, "%s infer begin", name);
  murv_tensor in{1, 3, kTextViewHeight, kTextViewWidth, 3, input.data()};
  murv_tensor out{1, planes, kTextMapHeight, kTextMapWidth, 3, output.data()};
  algo.run_network(in, out);
  diag.log(tag, "%s infer finish", name);
  return output;
}

std::vector<uint8_t> Threshold(const std::vector<float>& map, float threshold) {
  std::vector<uint8_t> mask(map.size(), 0);
  for (size_t i = 0; i < map.size(); ++i)
    if (map[i] > threshold) mask[i] = 255;
  return mask;
}

// w and h of a box as the collectors measure them: the longer of each pair of sides, plus one.
void BoxSize(const ocr_quad& q, int& w, int& h) {
  w = truncate_to_int(std::max(point_distance(q.pt[0], q.pt[1]), point_distance(q.pt[3], q.pt[2]))) + 1;
  h = truncate_to_int(std::max(point_distance(q.pt[0], q.pt[3]), point_distance(q.pt[1], q.pt[2]))) + 1;
}

std::vector<mask_box> MaskBoxes(const uint8_t* mask, int capacity, float ratio) {
  std::vector<mask_box> boxes(capacity);
  int count = capacity;
  if (boxes_from_mask(mask, kTextViewWidth, kTextViewHeight, 255, boxes.data(), &count, 0, ratio) != 0) count = 0;
  boxes.resize(std::max(0, count));
  return boxes;
}

void ScaleBoxes(ocr_text_field* fields, int count, float sx, float sy) {
  for (int i = 0; i < count; ++i)
    for (ocr_point& p : fields[i].box.pt) {
      p.x *= sx;
      p.y *= sy;
    }
}

void ScaleQuad(ocr_quad& q, float sx, float sy) {
  for (ocr_point& p : q.pt) {
    p.x *= sx;
    p.y *= sy;
  }
}

void WriteText(ocr_text_field& field, const std::string& text) {
  std::memset(field.text, 0, sizeof field.text);
  std::memcpy(field.text, text.data(), std::min(text.size(), sizeof field.text - 1));
}

void Recognize(LineRecognizer* recognizer, const im_image& card, ocr_text_field& field, FieldSymbols& out) {
  if (recognizer) recognizer->recognize(card, field, out);
}

}  // namespace

float collect_field_boxes(uint8_t* mask, int k, std::vector<mask_box>& boxes_out, float x, int depth,
                          Diagnostics& diag) {
  std::vector<mask_box> boxes = MaskBoxes(mask, 100, 0);
  if (boxes.empty()) return x;
  int nextDepth = depth;
  double reference;
  if (k == kPlaneAddress) {
    nextDepth = depth + 1;
    if (nextDepth > 3) return x;
    reference = boxes[std::min<size_t>(boxes.size(), 3) - 1].area;
  } else {
    reference = boxes[0].area;
  }
  const double threshold = reference - 0.05;
  float r = x;
  for (size_t i = 0; i < boxes.size(); ++i) {
    mask_box box = boxes[i];
    if (!(std::fabs(box.area) > threshold && std::fabs(box.area) > 4)) continue;
    const float down = k == kPlaneName ? 2.0f : 1.0f;
    box.corners.pt[2].y += down;
    box.corners.pt[3].y += down;
    if (i == 0) boxes[0] = box;
    int w, h;
    BoxSize(box.corners, w, h);
    if (w < 4 || h < 4) continue;
    const ocr_point* q = box.corners.pt;
    const ocr_point* first = boxes[0].corners.pt;
    if (q[0].x > first[1].x || first[0].x > q[1].x) continue;

    if (static_cast<double>(w) * h > kViewPixels * 0.035 && h > 1.5 * x && x > 0 && k == kPlaneAddress) {
      const float fh = static_cast<float>(h);
      int lines = truncate_to_int(fh / x);
      if (std::fmod(fh, x) > 0.7f * x) ++lines;
      lines = std::min(lines, 3);
      if (lines < 1) lines = 1;
      r = fh / lines;
      if (lines == 1) {
        boxes_out.push_back(box);
        continue;
      }
      const int m = lines - 1;
      float g = fh > lines * x ? (fh - lines * x) / m : 0.1f * fh;
      if (g < 5) g = 4;
      const int t = truncate_to_int(g) / 2;
      const float f = static_cast<float>(i + 1) / lines;
      const float xl = q[0].x + (q[3].x - q[0].x) * f - 5;
      const float yl = q[0].y + (q[3].y - q[0].y) * f;
      const float xr = static_cast<float>(truncate_to_int(truncate_to_int(q[1].x + (q[2].x - q[1].x) * f) * 1.2));
      const float yr = q[1].y + (q[2].y - q[1].y) * f;
      const ocr_point band[4] = {{xl, yl - t}, {xr, yr - t}, {xr, yr + t}, {xl, yl + t}};
      float last = x;
      for (int j = 0; j < m; ++j) {
        fill_polygon_mask(mask, kTextViewWidth, kTextViewHeight, 0, band, 4);
        im_image cut{mask, IM_FORMAT_GRAY, kTextViewWidth, kTextViewHeight};
        char name[32];
        std::snprintf(name, sizeof name, "get-box-%d", kPlaneAddress);
        diag.dump_image(cut, name);
        boxes_out.clear();
        last = collect_field_boxes(mask, kPlaneAddress, boxes_out, x, nextDepth + j, diag);
      }
      r = static_cast<float>(truncate_to_int(last));
      continue;
    }
    if (0.5f * x > h || w / h > 28) continue;
    boxes_out.push_back(box);
    r = static_cast<float>(h);
  }
  return r;
}

float collect_back_boxes(const uint8_t* mask, std::vector<mask_box>& boxes_out, float x) {
  std::vector<mask_box> boxes = MaskBoxes(mask, 50, 0.01f);
  if (boxes.empty()) return x;
  const double threshold = static_cast<double>(boxes[0].area) - 0.05;
  float r = x;
  for (mask_box box : boxes) {
    if (!(std::fabs(box.area) > threshold && std::fabs(box.area) > 4)) continue;
    box.corners.pt[2].y += 2;
    box.corners.pt[3].y += 2;
    int w, h;
    BoxSize(box.corners, w, h);
    if (w >= 4 && h >= 4 && !(0.5f * x > h) && w / h <= 28) {
      boxes_out.push_back(box);
      r = static_cast<float>(truncate_to_int(x));
    }
  }
  return r;
}

void split_birth_box(const ocr_quad& birth, std::vector<ocr_text_field>& fields) {
  const ocr_point p0 = birth.pt[0], p1 = birth.pt[1], p2 = birth.pt[2], p3 = birth.pt[3];
  const float dx = p1.x - p0.x, dy = p1.y - p0.y, ex = p2.x - p3.x, ey = p2.y - p3.y;
  auto top = [&](float q) {
    return ocr_point{p0.x + truncate_to_int(q * dx), p0.y + truncate_to_int(q * dy)};
  };
  auto bottom = [&](float q) {
    return ocr_point{p3.x + truncate_to_int(q * ex), p3.y + truncate_to_int(q * ey)};
  };
  fields.push_back(Element({{p0, top(0.35f), bottom(0.35f), p3}}));
  fields.push_back(Element({{top(0.45f), top(0.6f), bottom(0.6f), bottom(0.45f)}}));
  fields.push_back(Element({{top(0.7f), top(0.88f), bottom(0.88f), bottom(0.7f)}}));
}

void recognize_front_fields(const TextModules& modules, const im_image& card, ocr_text_field* fields) {
  IdFieldParser parser;
  std::vector<FieldSymbols> lists(kFrontFieldCount);
  bool numberValid = false;
  for (int f = kFieldIdNumber; f >= 0; --f) {
    switch (f) {
      case kFieldIdNumber:
        Recognize(modules.digits, card, fields[f], lists[f]);
        ParseIdNumber(lists[f], FieldSymbols{});
        numberValid = CheckIdNumber(lists[f]);
        break;
      case kFieldAddress3:
      case kFieldAddress2:
      case kFieldAddress1:
      case kFieldName:
        Recognize(modules.line, card, fields[f], lists[f]);
        break;
      case kFieldDay:
      case kFieldMonth:
      case kFieldYear:
        if (!numberValid) Recognize(modules.digits, card, fields[f], lists[f]);
        break;
      case kFieldNation:
        Recognize(modules.short_line, card, fields[f], lists[f]);
        break;
      case kFieldSex:
        if (!numberValid) Recognize(modules.short_line, card, fields[f], lists[f]);
        break;
    }
  }
  ParseFrontFields(parser, kFrontFieldCount, lists);
  for (int f = 0; f < kFrontFieldCount; ++f) WriteText(fields[f], join_field_text(lists[f]));
}

void recognize_back_fields(const TextModules& modules, const im_image& card, ocr_text_field* fields) {
  std::vector<FieldSymbols> lists(kBackFieldCount);
  Recognize(modules.line, card, fields[kFieldAuthority], lists[kFieldAuthority]);
  FieldSymbols read;
  Recognize(modules.line, card, fields[kFieldValidity], read);
  for (size_t i = 0; i < read.size(); ++i) {
    const std::string& s = read.symbols[i];
    if ((s >= "0" && s <= "9") || s == kLong || s == kTerm || s == "-" || s == ".")
      lists[kFieldValidity].push(s, read.scores[i]);
  }
  IdFieldParser parser;
  ParseBackFields(parser, kBackFieldCount, lists);
  for (int f = 0; f < kBackFieldCount; ++f) WriteText(fields[f], join_field_text(lists[f]));
}

FrontText::FrontText(const std::string& model_path, const char* murv_impl, const TextModules& modules,
                     Diagnostics& diag)
    : MurvAlgo(model_path, murv_impl, 1, diag), modules_(modules), diag_(diag) {}

void FrontText::read(const im_image& card, const ocr_detect_cfg& cfg, std::vector<ocr_text_field>& fields) {
  diag_.log(kTagFrontText, "front text in");
  std::vector<float> output =
      TextMaps(*this, card, diag_, kTagFrontText, "FrontText", "frontText-detect", kFrontPlanes);

  std::vector<ocr_text_field> elems;
  float e = 0;
  bool haveBirth = false;
  ocr_quad birth{};
  std::vector<float> map(kViewPixels);
  for (int k = 1; k <= 6; ++k) {
    resize_map(&output[static_cast<size_t>(k) * kMapPixels], kTextMapWidth, kTextMapHeight, map.data(),
               kTextViewWidth, kTextViewHeight);
    std::vector<uint8_t> mask = Threshold(map, 0.45f);
    int lastRow = 0, lastCol = 0;
    for (int i = kViewPixels - 1; i >= 0; --i) {
      if (mask[i]) {
        lastRow = i / kTextViewWidth;
        lastCol = i % kTextViewWidth;
        break;
      }
    }
    if (lastRow < 1 || lastCol < 2 || lastRow > 174) mask = Threshold(map, 0.1f);
    char name[48];
    std::snprintf(name, sizeof name, "frontText-detect-mask-%d", k);
    im_image maskImage{mask.data(), IM_FORMAT_GRAY, kTextViewWidth, kTextViewHeight};
    diag_.dump_image(maskImage, name);

    std::vector<mask_box> b;
    const float d = collect_field_boxes(mask.data(), k, b, e, 0, diag_);
    e = e > 0 ? (d + e) * 0.5f : d;

    if (b.empty()) {
      const int empties = (k == kPlaneBirth || k == kPlaneAddress) ? 3 : 1;
      for (int i = 0; i < empties; ++i) elems.push_back(ocr_text_field{});
      continue;
    }
    if (k == kPlaneAddress) {
      std::vector<mask_box> lines;
      for (const mask_box& box : b)
        if (elems.size() < 4 || !(box.corners.pt[0].y < elems[3].box.pt[0].y)) lines.push_back(box);
      std::stable_sort(lines.begin(), lines.end(), [](const mask_box& l, const mask_box& r) {
        return l.corners.pt[0].y < r.corners.pt[0].y;
      });
      for (size_t i = 0; i < 3; ++i) {
        if (i >= lines.size()) {
          elems.push_back(ocr_text_field{});
        } else if (i > 0 && std::fabs(lines[i].corners.pt[1].y - lines[i - 1].corners.pt[3].y) > 0.6f * d) {
          elems.push_back(ocr_text_field{});
        } else {
          elems.push_back(Element(lines[i].corners));
        }
      }
      continue;
    }
    ocr_quad r = b[0].corners;
    if (k == kPlaneNation) {
      const int s = truncate_to_int(0.2f * d);
      r.pt[0].x += s;
      r.pt[3].x += s;
      if (b.size() >= 2) {
        r.pt[0].x += truncate_to_int(d);
        r.pt[3].x += truncate_to_int(d);
        if (elems.size() >= 2) {
          for (const mask_box& box : b) {
            if (box.corners.pt[0].x > 3 * d + elems[1].box.pt[0].x) {
              r = box.corners;
              r.pt[0].x += s;
              r.pt[3].x += s;
              break;
            }
          }
        }
      }
    }
    if (k == kPlaneBirth) {
      birth = r;
      haveBirth = true;
      split_birth_box(r, elems);
      continue;
    }
    elems.push_back(Element(r));
  }

  const float sx = static_cast<float>(card.width) / kTextViewWidth;
  const float sy = static_cast<float>(card.height) / kTextViewHeight;
  ScaleBoxes(elems.data(), kFrontFieldCount, sx, sy);
  if (cfg.read_text) recognize_front_fields(modules_, card, elems.data());
  if (haveBirth) {
    ScaleQuad(birth, sx, sy);
    elems[kFieldYear].box = birth;
  }
  if (cfg.forgery_check && modules_.field_forgery) modules_.field_forgery->check(card, elems);

  ocr_text_field portrait{};
  portrait.box = photo_region(card.width, card.height);
  if (cfg.forgery_check && modules_.portrait_forgery) {
    std::vector<ocr_text_field> one = {portrait};
    modules_.portrait_forgery->check(card, one);
    if (!one.empty()) portrait.forged = one[0].forged;
  }
  elems.push_back(portrait);
  fields.insert(fields.end(), elems.begin(), elems.end());
}

BackText::BackText(const std::string& model_path, const char* murv_impl, const TextModules& modules,
                   Diagnostics& diag)
    : MurvAlgo(model_path, murv_impl, 1, diag), modules_(modules), diag_(diag) {}

void BackText::read(const im_image& card, const ocr_detect_cfg& cfg, std::vector<ocr_text_field>& fields) {
  diag_.log(kTagBackText, "back text in");
  std::vector<float> output =
      TextMaps(*this, card, diag_, kTagBackText, "BackText", "BackText-detect", kBackPlanes);

  std::vector<ocr_text_field> elems;
  float e = 0;
  std::vector<float> map(kViewPixels);
  for (int k = 1; k <= 2; ++k) {
    resize_map(&output[static_cast<size_t>(k) * kMapPixels], kTextMapWidth, kTextMapHeight, map.data(),
               kTextViewWidth, kTextViewHeight);
    std::vector<uint8_t> mask = Threshold(map, 0.5f);
    char name[48];
    std::snprintf(name, sizeof name, "BackText-detect-mask-%d", k);
    im_image maskImage{mask.data(), IM_FORMAT_GRAY, kTextViewWidth, kTextViewHeight};
    diag_.dump_image(maskImage, name);
    std::vector<mask_box> b;
    const float d = collect_back_boxes(mask.data(), b, e);
    e = e > 0 ? (d + e) * 0.5f : d;
    elems.push_back(b.empty() ? ocr_text_field{} : Element(b[0].corners));
  }
  ScaleBoxes(elems.data(), kBackFieldCount, static_cast<float>(card.width) / kTextViewWidth,
             static_cast<float>(card.height) / kTextViewHeight);
  if (cfg.read_text) recognize_back_fields(modules_, card, elems.data());
  if (cfg.forgery_check && modules_.field_forgery) modules_.field_forgery->check(card, elems);
  fields.insert(fields.end(), elems.begin(), elems.end());
}

}  // namespace cardread
