#include "recognition/cardread/crew_id.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "recognition/cardread/diagnostics.h"
#include "recognition/cardread/geometry.h"
#include "recognition/cardread/image_ops.h"
#include "recognition/cardread/module_kit.h"

namespace cardread {
namespace {

using List = std::vector<std::string>;

const List kTitle = {"中华人民", "内河", "船舶"};
// The field labels, index = field number.
const List kLabels[kCrewFieldCount] = {
    {"姓", "名", "姓名", "砻", "室", "多", "各", "甦", "尧", "薯"},
    {"姓", "醬", "性", "别", "性别", "丝", "刮", "剔", "男", "女"},
    {"证痼号", "证书编号", "组号", "编号", "鳊号", "煸号", "蝙号", "牖号", "煽号", "证书号", "峨号", "續号", "擒号",
     "偏号", "愉号", "蠄号", "筵书趟号", "平组号", "最号", "烟号"},
    {"证书类别", "类别", "类则", "证书类", "类剃", "征书也湖", "英别", "邀别"},
    {"职务资格", "务资格", "资格", "许资格", "职务", "务"},
    {"签发日期", "旧期", "发日", "日期", "签发"},
    {"截止日期", "止日期", "日期", "旧期", "藏止", "上三"},
    {"签发机构", "发机构", "机构", "签发构", "矶构", "机枸", "机沟", "签发机钩"},
    {"适用限制", "用限制", "限制", "泉制"},
};
const List kMaleWhenAssigning = {"男", "勿"};
const List kMaleWhenCorrecting = {"男", "多", "勿"};
const List kFemale = {"女"};
const List kOrdinaryCrew = {"通船", "普通", "普道船员"};

float left_height(const ocr_quad& q) { return std::fabs(q.pt[3].y - q.pt[0].y); }

float box_height(const ocr_quad& q) {
  return std::max(point_distance(q.pt[3], q.pt[0]), point_distance(q.pt[2], q.pt[1]));
}

void replace_first(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

std::string digits_of(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Eight bytes or more: only the digits, and eight digits become year-month-day.
void date_rule(std::string& date) {
  if (date.size() < 8) return;
  date = digits_of(date);
  if (date.size() == 8) date = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
}

void correct_grade(std::string& text, std::string& grade) {
  replace_first(text, "美", "类");
  if (text.rfind("类", 0) == 0) text = "一" + text;
  replace_first(text, "文", "大");
  replace_first(text, "--", "一");
  if (contains_any(kOrdinaryCrew, text)) {
    text = "普通船员";
    grade = "一、二、三类";
  }
}

}  // namespace

bool contains_any(const std::vector<std::string>& list, const std::string& text) {
  for (const std::string& entry : list)
    if (!entry.empty() && text.find(entry) != std::string::npos) return true;
  return false;
}

void order_crew_boxes(std::vector<ocr_text_field>& boxes) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const ocr_text_field& a, const ocr_text_field& b) {
    if (a.box.pt[0].y != b.box.pt[0].y) return a.box.pt[0].y < b.box.pt[0].y;
    return a.box.pt[0].x < b.box.pt[0].x;
  });
  for (int pass = 0; pass < 5; ++pass)
    for (size_t i = 0; i + 1 < boxes.size(); ++i) {
      const ocr_quad& a = boxes[i].box;
      const ocr_quad& b = boxes[i + 1].box;
      const float limit = static_cast<float>(truncate_to_int(std::max(box_height(a), box_height(b))));
      if (std::fabs(a.pt[0].y - b.pt[0].y) < limit && a.pt[0].x > b.pt[0].x && a.pt[2].x > b.pt[0].x)
        std::swap(boxes[i], boxes[i + 1]);
    }
}

std::vector<CrewLine> group_crew_lines(const std::vector<ocr_text_field>& boxes) {
  std::vector<CrewLine> lines;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const bool joins = i > 0 && std::fabs(boxes[i].box.pt[0].y - boxes[i - 1].box.pt[0].y) <
                                    std::min(left_height(boxes[i].box), left_height(boxes[i - 1].box));
    if (!joins) lines.emplace_back();
    lines.back().push_back(boxes[i]);
  }
  return lines;
}

std::vector<std::string> assign_crew_fields(const std::vector<CrewLine>& lines) {
  std::vector<std::string> texts(kCrewFieldCount);
  size_t title = lines.size();
  for (size_t l = 0; l < lines.size() && title == lines.size(); ++l)
    for (const ocr_text_field& r : lines[l])
      if (contains_any(kTitle, r.text)) {
        title = l;
        break;
      }
  int s = 0;
  bool label = false;
  for (size_t l = title + 1; l < lines.size() && s < 8; ++l) {
    const CrewLine& line = lines[l];
    for (size_t r = 0; r < line.size() && s < 8; ++r) {
      const std::string t = line[r].text;
      if (s <= 2) {
        if (contains_any(kLabels[kCrewClass], t)) {
          label = true;
          s = 3;
        } else if (contains_any(kLabels[kCrewNumber], t)) {
          label = true;
          s = 2;
          std::string& name = texts[kCrewName];
          // A certificate without a name label: a two- or three-character text just above.
          for (size_t back = 2; name.size() < 4 && back >= 1 && l >= 2; --back)
            for (const ocr_text_field& above : lines[l - back]) {
              const size_t n = std::strlen(above.text);
              if (n >= 6 && n <= 9) {
                name = above.text;
                break;
              }
            }
        } else {
          if (contains_any(kLabels[kCrewName], t)) {
            label = true;
            s = 0;
            if (texts[kCrewName].size() < 4) {
              texts[kCrewName].clear();
              continue;
            }
          }
          if (contains_any(kLabels[kCrewSex], t)) {
            label = true;
            s = 1;
            if (contains_any(kMaleWhenAssigning, t))
              texts[kCrewSex] = "男";
            else if (contains_any(kFemale, t))
              texts[kCrewSex] = "女";
          } else if (label && texts[s].size() < 4) {
            texts[s] += t;
          }
        }
      }
      if (s >= 3 && s <= 7) {
        if (contains_any(kLabels[s], t)) continue;
        if (contains_any(kLabels[s + 1], t)) {
          if (s == kCrewAuthority && texts[kCrewAuthority].empty() && l > 0 && r < lines[l - 1].size()) {
            const std::string above = lines[l - 1][r].text;
            // Longer than a four-character label: the label is dropped.
            texts[kCrewAuthority] += above.size() > 13 ? above.substr(12) : above;
          }
          ++s;
          continue;
        }
        texts[s] += t;
        if (r + 1 == line.size() && texts[s].size() >= 2 && label) ++s;
      }
    }
  }
  return texts;
}

std::vector<std::string> correct_crew_fields(const std::vector<std::string>& collected) {
  std::vector<std::string> in = collected;
  in.resize(kCrewFieldCount);
  replace_first(in[kCrewName], ":", "");
  std::string number;
  // "O" is a misread "0" as often as not: it is dropped, not guessed.
  for (char c : in[kCrewNumber])
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z' && c != 'O')) number += c;
  in[kCrewNumber] = number;
  if (in[kCrewClass].empty()) in[kCrewClass] = in[kCrewDuty];
  if (in[kCrewDuty].empty()) in[kCrewDuty] = in[kCrewClass];
  std::vector<std::string> out = in;

  std::string& sex = out[kCrewSex];
  if (contains_any(kMaleWhenCorrecting, sex)) sex = "男";
  if (contains_any(kFemale, sex)) sex = "女";
  if (sex.find("女") == std::string::npos && sex.find("男") == std::string::npos && out[kCrewNumber].size() == 18)
    sex = (out[kCrewNumber][16] & 1) ? "男" : "女";

  correct_grade(out[kCrewClass], out[kCrewClass]);
  correct_grade(out[kCrewDuty], out[kCrewClass]);

  date_rule(out[kCrewIssueDate]);
  std::string& expiry = out[kCrewExpiryDate];
  date_rule(expiry);
  if (expiry.find("长") != std::string::npos || expiry.find("期") != std::string::npos || expiry.empty())
    expiry = "长期";

  std::string& authority = out[kCrewAuthority];
  const size_t china = authority.find("中华");
  if (china != std::string::npos) authority.erase(0, china);
  return out;
}

CrewID::CrewID(const std::string& model_folder, const std::string& detector_path, const char* murv_impl,
               std::vector<std::string> dictionary)
    : MurvAlgo(detector_path, murv_impl, 1),
      recognizer_(std::make_unique<TextRecognizer>(model_folder, model_folder + kCrewRecognizerModel, murv_impl,
                                                   320, std::move(dictionary))) {}

void CrewID::recognize_boxes(const im_image& img, std::vector<ocr_text_field>& boxes, float sx, float sy) {
  for (ocr_text_field& field : boxes) {
    ocr_point* p = field.box.pt;
    const BoxF b = box_of_points(p, 4);
    if (b.width - 1 > 3 * (b.height - 1)) {
      p[0].x -= 4, p[3].x -= 4;
      p[1].x += 5, p[2].x += 5;
    }
    for (int i = 0; i < 4; ++i) p[i] = {p[i].x * sx, p[i].y * sy};
    FieldSymbols symbols;
    recognizer_->recognize(img, field, symbols);
  }
}

bool CrewID::read(const im_image& img, std::vector<std::string>& results) {
  log_message(kTagCrewID, "Boat detect in");
  check_rgb_bgr(img);
  results.resize(kCrewFieldCount);
  const float w = static_cast<float>(img.width), h = static_cast<float>(img.height);
  const float scale = std::min(kCanvas / h, kCanvas / w);
  const int nw = std::max(1, static_cast<int>(std::lround(w * scale)));
  const int nh = std::max(1, static_cast<int>(std::lround(h * scale)));
  const im_pointf from[3] = {{0, 0}, {w, 0}, {w, h}};
  const im_pointf to[3] = {{0, 0}, {static_cast<float>(nw), 0}, {static_cast<float>(nw), static_cast<float>(nh)}};
  const OwnedPicture canvas = warp_affine(img, from, to, kCanvas, kCanvas, 255);
  dump_debug_image(canvas.image, "boat-detect");
  TensorBuffer in(1, 3, kCanvas, kCanvas);
  normalize_imagenet(canvas.image, in.data());
  TensorBuffer out(1, 1, kCanvas, kCanvas);
  run_network(in.tensor(), out.tensor());
  const std::vector<uint8_t> mask = threshold_mask(out.data(), kCanvas, kCanvas, 0.3f);
  dump_mask(mask, kCanvas, kCanvas, "boat-detect-mask");
  std::vector<mask_box> found(100);
  int count = static_cast<int>(found.size());
  boxes_from_mask(mask.data(), kCanvas, kCanvas, 255, found.data(), &count, 3, 1.5f);
  if (count <= 0) return true;
  std::vector<ocr_text_field> boxes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) boxes[i].box = found[i].corners;
  order_crew_boxes(boxes);
  recognize_boxes(img, boxes, w / static_cast<float>(nw), h / static_cast<float>(nh));
  results = correct_crew_fields(assign_crew_fields(group_crew_lines(boxes)));
  return true;
}

}  // namespace cardread
