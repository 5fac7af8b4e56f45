// ocrprobe: decodes a picture with ocr_decode_image_file, runs ocr_init and one export of
// libcardread.so, and prints the result codes and records as one JSON object.
//
//   ocrprobe <picture> <export> [options]
//   exports: detect_chinese_id, detect_chinese_id_ex, detect_crew_id, detect_edge,
//            detect_permanent, inspect_quality, crop_img, encode_image, encode_image_file, none
//   options: --model-dir DIR  --runner TEXT  --flags N (default 1)  --count N (default 4)
//            --cfg a,b,c,d  --corners x0,y0,x1,y1,x2,y2,x3,y3  --mode N  --out PATH
//
// Exit status: 0 when the export ran (its code is in the JSON), 1 when the picture cannot be
// decoded, 2 for a bad command line.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "recognition/cardread/cardread.h"

namespace {

std::string Quote(const char* text, size_t max) {
  std::string out = "\"";
  for (size_t i = 0; i < max && text[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Number(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::string Quad(const ocr_quad& q) {
  std::string out = "[";
  for (int i = 0; i < 4; ++i) out += (i ? ",[" : "[") + Number(q.pt[i].x) + "," + Number(q.pt[i].y) + "]";
  return out + "]";
}

std::string Field(const ocr_text_field& f) {
  return "{\"box\":" + Quad(f.box) + ",\"text\":" + Quote(f.text, sizeof f.text) +
         ",\"forged\":" + std::to_string(f.forged) + "}";
}

std::string IdCard(const ocr_idcard& c) {
  std::string out = "{\"corners\":" + Quad(c.corners) + ",\"side\":" + std::to_string(c.side);
  const std::pair<const char*, const ocr_text_field*> fields[] = {
      {"name", &c.name},         {"sex", &c.sex},           {"nation", &c.nation},
      {"birth", &c.birth},       {"address1", &c.address1}, {"address2", &c.address2},
      {"address3", &c.address3}, {"number", &c.number},     {"authority", &c.authority},
      {"validity", &c.validity}};
  for (const auto& [name, field] : fields) out += std::string(",\"") + name + "\":" + Field(*field);
  out += ",\"photo\":" + Quad(c.photo) + ",\"photo_forged\":" + std::to_string(c.photo_forged);
  out += ",\"copy_class\":" + std::to_string(c.copy_class) + ",\"complete\":" + std::to_string(c.complete);
  out += ",\"light\":" + std::to_string(c.light) + ",\"occlusion\":" + std::to_string(c.occlusion);
  return out + ",\"blurred\":" + std::to_string(c.blurred) + "}";
}

// A comma-separated list of numbers; false when an item is not a number.
bool Floats(const char* text, std::vector<float>& out) {
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    const float v = std::strtof(item.c_str(), &end);
    if (item.empty() || *end != '\0') return false;
    out.push_back(v);
  }
  return true;
}

// A whole decimal number that fits an int; false for anything else ("4x", "", "many").
bool Integer(const char* text, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

int Usage(const std::string& why = "") {
  if (!why.empty()) std::fprintf(stderr, "ocrprobe: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: ocrprobe <picture> <export> [--model-dir DIR] [--runner TEXT] [--flags N] [--count N]\n"
               "                [--cfg a,b,c,d] [--corners x0,y0,...,x3,y3] [--mode N] [--out PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const char* picture = argv[1];
  const std::string name = argv[2];
  const char* model_dir = nullptr;
  const char* runner = nullptr;
  const char* out_path = nullptr;
  int flags = 1, count = 4, mode = 1;
  ocr_detect_cfg cfg{1, 1, 1, 1};
  ocr_quad corners{};
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage(option + " needs a value");
    const char* value = argv[++i];
    if (option == "--model-dir") {
      model_dir = value;
    } else if (option == "--runner") {
      runner = value;
    } else if (option == "--flags") {
      if (!Integer(value, flags)) return Usage("--flags needs a number");
    } else if (option == "--count") {
      if (!Integer(value, count)) return Usage("--count needs a number");
    } else if (option == "--mode") {
      if (!Integer(value, mode)) return Usage("--mode needs a number");
    } else if (option == "--out") {
      out_path = value;
    } else if (option == "--cfg") {
      std::vector<float> v;
      if (!Floats(value, v) || v.size() != 4) return Usage("--cfg needs four numbers");
      cfg = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
    } else if (option == "--corners") {
      std::vector<float> v;
      if (!Floats(value, v) || v.size() != 8) return Usage("--corners needs eight numbers");
      for (int k = 0; k < 4; ++k) corners.pt[k] = {v[2 * k], v[2 * k + 1]};
    } else {
      return Usage("unknown option " + option);
    }
  }

  ocr_image img{};
  const int decoded = ocr_decode_image_file(picture, &img);
  if (decoded != 0) {
    std::printf("{\"decode\":%d}\n", decoded);
    std::fprintf(stderr, "ocrprobe: %s cannot be read as a picture\n", picture);
    return 1;
  }
  std::string json = "{\"decode\":0,\"width\":" + std::to_string(img.width) + ",\"height\":" + std::to_string(img.height);
  json += ",\"init\":" + std::to_string(ocr_init(model_dir, runner, flags, nullptr, nullptr));
  json += ",\"export\":" + Quote(name.c_str(), name.size());

  int code = 0;
  std::string records;
  if (name == "detect_chinese_id" || name == "detect_chinese_id_ex") {
    std::vector<ocr_idcard> cards(count > 0 ? count : 0);
    code = name == "detect_chinese_id" ? ocr_detect_chinese_id(&img, cards.data(), &count)
                                       : ocr_detect_chinese_id_ex(&img, &cfg, cards.data(), &count);
    records = ",\"count\":" + std::to_string(count) + ",\"cards\":[";
    for (int i = 0; code == 0 && i < count; ++i) records += (i ? "," : "") + IdCard(cards[i]);
    records += "]";
  } else if (name == "detect_crew_id") {
    ocr_crew_card card{};
    code = ocr_detect_crew_id(&img, &card);
    const char* slots[] = {card.name,       card.sex,         card.number,    card.grade,       card.duty,
                           card.issue_date, card.expiry_date, card.authority, card.restrictions};
    records = ",\"texts\":[";
    for (int i = 0; i < 9; ++i) records += (i ? "," : "") + Quote(slots[i], 100);
    records += "]";
  } else if (name == "detect_edge") {
    std::vector<ocr_edge_card> cards(count > 0 ? count : 0);
    code = ocr_detect_edge(&img, cards.data(), &count);
    records = ",\"count\":" + std::to_string(count) + ",\"cards\":[";
    for (int i = 0; code == 0 && i < count; ++i)
      records += std::string(i ? "," : "") + "{\"corners\":" + Quad(cards[i].corners) +
                 ",\"conf\":" + Number(cards[i].conf) + "}";
    records += "]";
  } else if (name == "detect_permanent") {
    std::vector<ocr_permanent_card> cards(count > 0 ? count : 0);
    code = ocr_detect_permanent(&img, cards.data(), &count);
    records = ",\"count\":" + std::to_string(count) + ",\"cards\":[";
    for (int i = 0; code == 0 && i < count; ++i) {
      records += i ? ",[" : "[";
      for (int f = 0; f < 7; ++f) records += (f ? "," : "") + Field(cards[i].fields[f]);
      records += "]";
    }
    records += "]";
  } else if (name == "inspect_quality") {
    float clearness = 0, brightness = 0;
    code = ocr_inspect_quality(&img, &corners, &clearness, &brightness);
    records = ",\"clearness\":" + Number(clearness) + ",\"brightness\":" + Number(brightness);
  } else if (name == "crop_img") {
    ocr_image cropped{};
    code = ocr_crop_img(&img, &corners, mode, &cropped);
    records = ",\"cropped\":{\"width\":" + std::to_string(cropped.width) +
              ",\"height\":" + std::to_string(cropped.height) + "}";
    if (code == 0 && out_path) records += ",\"written\":" + std::to_string(ocr_encode_image_file(&cropped, out_path));
    ocr_free(cropped.data);
  } else if (name == "encode_image") {
    unsigned char* bytes = nullptr;
    int length = 0;
    code = ocr_encode_image(&img, &bytes, &length);
    records = ",\"length\":" + std::to_string(length);
    ocr_free(bytes);
  } else if (name == "encode_image_file") {
    code = ocr_encode_image_file(&img, out_path);
  } else if (name != "none") {
    ocr_free(img.data);
    ocr_destroy();
    return Usage("unknown export " + name);
  }
  json += ",\"code\":" + std::to_string(code) + records + ",\"version\":" + Quote(ocr_version(), 64) + "}";
  std::printf("%s\n", json.c_str());
  ocr_free(img.data);
  ocr_destroy();
  return 0;
}
