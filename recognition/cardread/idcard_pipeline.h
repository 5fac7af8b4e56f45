#pragma once
// The identity-card set of ocr_init (bit 1): seventeen modules by slot, made and released in
// fixed orders, and the pipeline behind ocr_detect_chinese_id: find the cards, decide side and
// pose, cut each out upright, run the switched checks, read the fields of its side and map them
// back into the picture.
#include <memory>
#include <string>
#include <vector>

#include "recognition/cardread/card_detect.h"
#include "recognition/cardread/card_pose.h"
#include "recognition/cardread/classifiers.h"
#include "recognition/cardread/minority.h"
#include "recognition/cardread/module_sets.h"
#include "recognition/cardread/text_recognizer.h"
#include "recognition/cardread/text_regions.h"

namespace cardread {

// Model files of the slots without a header of their own.
inline constexpr char kCardTypeModel[] = "idcard_type_20230209_6cls.dat";
inline constexpr char kCopyModel[] = "idcard_copy_effnet_288x192_20230406.dat";
inline constexpr char kRelightModel[] = "idcard_relight_20230822.dat";
inline constexpr char kIntegrityModel[] = "idcard_complete_20230809_effnet_4fc.dat";
inline constexpr char kSmallRecognizerModel[] = "ocr_rec_0.25_320_20211221.dat";
inline constexpr char kLargeRecognizerModel[] = "rec_ch_20220830_v9.dat";
inline constexpr char kShortRecognizerModel[] = "ocr_rec_0.25_80_20211221.dat";
inline constexpr char kLatinRecognizerModel[] = "rec_en_20220402.dat";
inline constexpr char kFieldForgeryModel[] = "idcard_forge_detect_224x80_20230822_effi_transformer.dat";
inline constexpr char kPortraitForgeryModel[] = "idcard_forge_detect_224x224_20230902_effi_transformer_figure.dat";

class IdCardModules : public IdCardSet {
 public:
  // Fills the slots in the set-up order: 0, 10, 1, 2, 3, the dictionaries, 15, 16, 11, 12, 13,
  // 14, 4, 5, 6, 7, 8, 9. A failing module raises its error after what was made is released.
  // onnx_runner: the runner text of the card detector and the forgery checks.
  IdCardModules(const SetupContext& context, const std::string& onnx_runner);
  ~IdCardModules() override;

  std::vector<ocr_idcard> detect(const ocr_image& img, const ocr_detect_cfg& cfg) override;
  void inspect_quality(const ocr_image& img, const ocr_quad& corners, float* clearness, float* brightness) override;

 private:
  // Releases the slots in the order 0, 1, 2, 3, 6, 7, 5, 4, 8, 9, 10 ... 16.
  void release();
  bool read_card(const ocr_image& img, const ocr_detect_cfg& cfg, const card_candidate& candidate,
                 std::vector<ocr_idcard>& out);

  std::unique_ptr<CardDetect> card_detect_;       // 0
  std::unique_ptr<Quality> quality_;               // 1
  std::unique_ptr<Orentation> orentation_;         // 2
  std::unique_ptr<IDCardTypeDetect> card_type_;    // 3
  std::unique_ptr<MinorityFront> minority_front_;  // 4
  std::unique_ptr<MinorityBack> minority_back_;    // 5
  std::unique_ptr<FrontText> front_text_;          // 6
  std::unique_ptr<BackText> back_text_;            // 7
  std::unique_ptr<CopyDetect> copy_;               // 8
  std::unique_ptr<Relight> relight_;               // 9
  std::unique_ptr<Integrity> integrity_;           // 10
  std::unique_ptr<TextRecognizer> small_;          // 11
  std::unique_ptr<TextRecognizer> large_;          // 12
  std::unique_ptr<TextRecognizer> short_;          // 13
  std::unique_ptr<EnRecognizer> latin_;            // 14
  std::unique_ptr<PsDetect> field_forgery_;        // 15
  std::unique_ptr<PsDetect> portrait_forgery_;     // 16
};


}  // namespace cardread
