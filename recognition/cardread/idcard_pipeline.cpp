#include "recognition/cardread/idcard_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "recognition/cardread/api.h"
#include "recognition/cardread/diagnostics.h"
#include "recognition/cardread/geometry.h"
#include "recognition/cardread/image_ops.h"
#include "recognition/cardread/module_kit.h"
#include "recognition/cardread/result_codes.h"

namespace cardread {
namespace {

constexpr int kFrontFields = 11;
constexpr int kMaxCandidates = 4;
constexpr char kFrontTextRunnerWord[] = "rawrun";

template <typename T>
void drop(std::unique_ptr<T>& slot) {
  slot.reset();
}

}  // namespace

IdCardModules::IdCardModules(const SetupContext& context, const std::string& onnx_runner) {
  const std::string& dir = context.model_folder;
  const char* impl = context.murv_impl;
  const char* onnx = onnx_runner.c_str();
  try {
    card_detect_ = std::make_unique<CardDetect>(dir + kCardDetectModel, onnx);
    integrity_ = std::make_unique<Integrity>(dir + kIntegrityModel, impl);
    quality_ = std::make_unique<Quality>(dir + kQualityModel, impl);
    orentation_ = std::make_unique<Orentation>(dir + kOrentationModel, impl, integrity_.get());
    card_type_ = std::make_unique<IDCardTypeDetect>(dir + kCardTypeModel, impl);
    std::vector<std::string> dictionary1 = load_dictionary(dir, kDictionary1File);
    std::vector<std::string> dictionary2 = load_dictionary(dir, kDictionary2File);
    field_forgery_ = std::make_unique<PsDetect>(dir + kFieldForgeryModel, onnx, 80);
    portrait_forgery_ = std::make_unique<PsDetect>(dir + kPortraitForgeryModel, onnx, 224);
    small_ = std::make_unique<TextRecognizer>(dir, dir + kSmallRecognizerModel, impl, 320, dictionary1);
    large_ = std::make_unique<TextRecognizer>(dir, dir + kLargeRecognizerModel, impl, 320, dictionary2);
    short_ = std::make_unique<TextRecognizer>(dir, dir + kShortRecognizerModel, impl, 80, dictionary1);
    latin_ = std::make_unique<EnRecognizer>(dir, dir + kLatinRecognizerModel, impl, 280);
    const MinorityModules minority{large_.get(), small_.get(), latin_.get(), field_forgery_.get(),
                                   portrait_forgery_.get()};
    minority_front_ = std::make_unique<MinorityFront>(dir + kMinorityFrontModel, impl, minority);
    minority_back_ = std::make_unique<MinorityBack>(dir + kMinorityBackModel, impl, minority);
    TextModules text{small_.get(), short_.get(), latin_.get(), field_forgery_.get(), portrait_forgery_.get()};
    front_text_ = std::make_unique<FrontText>(dir + kFrontTextModel, kFrontTextRunnerWord, text);
    back_text_ = std::make_unique<BackText>(dir + kBackTextModel, impl, text);
    copy_ = std::make_unique<CopyDetect>(dir + kCopyModel, impl);
    relight_ = std::make_unique<Relight>(dir + kRelightModel, impl);
  } catch (...) {
    release();
    throw;
  }
}

IdCardModules::~IdCardModules() { release(); }

void IdCardModules::release() {
  // Modules that hold others go before the modules they hold.
  drop(card_detect_);
  drop(quality_);
  drop(orentation_);
  drop(card_type_);
  drop(front_text_);
  drop(back_text_);
  drop(minority_back_);
  drop(minority_front_);
  drop(copy_);
  drop(relight_);
  drop(integrity_);
  drop(small_);
  drop(large_);
  drop(short_);
  drop(latin_);
  drop(field_forgery_);
  drop(portrait_forgery_);
}

void IdCardModules::inspect_quality(const ocr_image& img, const ocr_quad& corners, float* clearness,
                                    float* brightness) {
  cardread::inspect_quality(*quality_, &img, &corners, clearness, brightness);
}

std::vector<ocr_idcard> IdCardModules::detect(const ocr_image& img, const ocr_detect_cfg& cfg) {
  const im_image picture = bgr_view(img);
  std::vector<card_candidate> candidates = card_detect_->detect(picture, kMaxCandidates);
  if (!candidates.empty()) orentation_->adjustByCardPose(picture, candidates, cfg.quality_check != 0);
  std::vector<ocr_idcard> cards;
  for (const card_candidate& candidate : candidates)
    if (candidate.rejected != 1) read_card(img, cfg, candidate, cards);
  return cards;
}

bool IdCardModules::read_card(const ocr_image& img, const ocr_detect_cfg& cfg, const card_candidate& candidate,
                              std::vector<ocr_idcard>& out) {
  ocr_idcard result{};
  ocr_image crop{};
  if (crop_img(&img, &candidate.card.corners, 1, &crop) != kOk) return false;
  std::unique_ptr<void, decltype(&std::free)> hold(crop.data, &std::free);
  result.corners = candidate.card.corners;
  result.complete = candidate.card.complete;
  if (candidate.card.side == 0) {
    out.push_back(result);
    return true;
  }
  const im_image card = bgr_view(crop);
  if (cfg.quality_check) {
    result.blurred = card_blurred(card);
    relight_->detect(card, result);
  }
  if (cfg.copy_check) copy_->detect(card, result);
  const int type = card_type_->classify(card);
  std::vector<ocr_text_field> fields;
  if (type == 0)
    front_text_->read(card, cfg, fields);
  else if (type == 1 || type == 2)
    minority_front_->read(card, cfg, fields, type);
  else if (type == 3)
    back_text_->read(card, cfg, fields);
  else
    minority_back_->read(card, cfg, fields, type);
  map_fields_to_image(crop.width, crop.height, candidate.card.corners, fields.data(), static_cast<int>(fields.size()));

  const bool front = type < 3;
  const size_t wanted = front ? kFrontFields : 2;
  // Missing elements count as empty and leave their parts zero.
  fields.resize(std::max(fields.size(), wanted), ocr_text_field{});
  const int texts = front ? 10 : 2;
  int empty = 0;
  for (int i = 0; i < texts; ++i) {
    log_message(kTagCardread, "%s", fields[i].text);
    if (fields[i].text[0] == '\0') ++empty;
  }
  if (front) {
    if (cfg.read_text && empty >= 5) return false;
    result.side = 1;
    result.name = fields[0];
    result.sex = fields[1];
    result.nation = fields[2];
    result.birth = fields[3];
    std::string birth(fields[3].text, strnlen(fields[3].text, sizeof fields[3].text));
    for (int part : {4, 5}) {
      const std::string text(fields[part].text, strnlen(fields[part].text, sizeof fields[part].text));
      if (text.size() == 1) birth += "0";
      birth += text;
    }
    copy_text_slot(result.birth.text, sizeof result.birth.text, birth);
    result.address1 = fields[6];
    result.address2 = fields[7];
    result.address3 = fields[8];
    result.number = fields[9];
    result.photo = fields[10].box;
    result.photo_forged = fields[10].forged;
  } else {
    if (cfg.read_text && empty == 2) return false;
    result.side = 2;
    result.authority = fields[0];
    result.validity = fields[1];
  }
  out.push_back(result);
  return true;
}

}  // namespace cardread
