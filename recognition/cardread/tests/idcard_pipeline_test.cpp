#include "recognition/cardread/idcard_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "recognition/cardread/api.h"
#include "recognition/cardread/module_sets.h"
#include "recognition/cardread/tests/synthetic_card.h"

namespace cardread {
namespace {

using cardread_test::CardPicture;
using cardread_test::CardRect;
using cardread_test::ModelFolder;
using cardread_test::WriteCardModels;

constexpr int kW = 800, kH = 600;
const CardRect kOne{186, 165, 614, 435};

std::vector<ocr_idcard> Detect(const ModelFolder& models, cardread_test::Picture& pic, const ocr_detect_cfg& cfg,
                               int capacity, int* code = nullptr) {
  ModuleSets sets;
  EXPECT_EQ(init_sets(sets, delivered_set_makers(), models.path().c_str(), "onnxrun", kIdCardBit, ""), 0);
  std::vector<ocr_idcard> cards(std::max(capacity, 1));
  int count = capacity;
  ocr_image img = pic.ocr();
  const int rc = detect_chinese_id(sets.idcard.get(), &img, &cfg, cards.data(), &count);
  if (code) *code = rc;
  if (rc != 0) return {};
  cards.resize(count);
  return cards;
}

TEST(CardreadIdCard, SyntheticFrontIsReadWhole) {
  ModelFolder models;
  WriteCardModels(models, kW, kH, {kOne});
  auto pic = CardPicture(kW, kH, {kOne});
  cv::imwrite("synthetic_card.png", cv::Mat(kH, kW, CV_8UC3, pic.pixels.data()));
  const auto cards = Detect(models, pic, kAllChecks, 4);
  ASSERT_EQ(cards.size(), 1u);
  const ocr_idcard& c = cards[0];
  EXPECT_EQ(c.side, 1);
  EXPECT_STREQ(c.name.text, "张伟");
  EXPECT_STREQ(c.sex.text, "男");  // from the number's 17th digit
  EXPECT_STREQ(c.nation.text, "汉");
  EXPECT_STREQ(c.birth.text, "19900715");  // year, month and day joined
  EXPECT_STREQ(c.address1.text, "北京市");
  EXPECT_STREQ(c.number.text, "110105199007150030");
  EXPECT_EQ(c.copy_class, 1);
  EXPECT_EQ(c.complete, 1);
  EXPECT_EQ(c.light, 0);
  EXPECT_EQ(c.occlusion, 0);
  EXPECT_EQ(c.photo_forged, 1);
  EXPECT_EQ(c.name.forged, 0);
  // The detector's quad (grown around the card's region) holds the card.
  EXPECT_LE(c.corners.pt[0].x, kOne.x0);
  EXPECT_LE(c.corners.pt[0].y, kOne.y0);
  EXPECT_GE(c.corners.pt[2].x, kOne.x1);
  EXPECT_GE(c.corners.pt[2].y, kOne.y1);
  // The portrait box and the field boxes are mapped from the upright crop into the picture.
  const float x0 = c.corners.pt[0].x, y0 = c.corners.pt[0].y;
  const float w = c.corners.pt[1].x - x0, h = c.corners.pt[3].y - y0;
  EXPECT_NEAR(c.photo.pt[0].x, x0 + 0.6f * w, 3);
  EXPECT_NEAR(c.photo.pt[0].y, y0 + 0.1f * h, 3);
  EXPECT_NEAR(c.photo.pt[2].x, x0 + 0.937f * w, 3);
  EXPECT_NEAR(c.photo.pt[2].y, y0 + 0.774f * h, 3);
  EXPECT_NEAR(c.name.box.pt[0].x, x0 + 14 / 72.f * w, 10);
  EXPECT_NEAR(c.name.box.pt[0].y, y0 + 5 / 46.f * h, 10);
}

// With the quality check on, the sharpness measure rates the cropped card: the synthetic card's
// bands and portrait are edges enough, one flat colour has none.
TEST(CardreadIdCard, QualityCheckRatesTheCardsSharpness) {
  ModelFolder models;
  WriteCardModels(models, kW, kH, {kOne});
  auto sharp = CardPicture(kW, kH, {kOne});
  auto flat = CardPicture(kW, kH, {kOne});
  flat.fill(0, 0, kW, kH, 180, 180, 180);
  const ocr_detect_cfg qualityOnly{0, 0, 1, 0};
  for (const ocr_detect_cfg& cfg : {kAllChecks, qualityOnly}) {
    const auto sharpCards = Detect(models, sharp, cfg, 4);
    ASSERT_EQ(sharpCards.size(), 1u);
    EXPECT_EQ(sharpCards[0].blurred, 0);
    const auto flatCards = Detect(models, flat, cfg, 4);
    ASSERT_EQ(flatCards.size(), 1u);
    EXPECT_EQ(flatCards[0].blurred, 1);
  }
  // Without it the field stays 0.
  const auto unchecked = Detect(models, flat, ocr_detect_cfg{1, 1, 0, 1}, 4);
  ASSERT_EQ(unchecked.size(), 1u);
  EXPECT_EQ(unchecked[0].blurred, 0);
}

TEST(CardreadIdCard, SwitchesOffGiveSidesWithEmptyTexts) {
  ModelFolder models;
  WriteCardModels(models, kW, kH, {kOne});
  auto pic = CardPicture(kW, kH, {kOne});
  const auto cards = Detect(models, pic, ocr_detect_cfg{0, 0, 0, 0}, 4);
  ASSERT_EQ(cards.size(), 1u);
  const ocr_idcard& c = cards[0];
  EXPECT_EQ(c.side, 1);
  for (const ocr_text_field* f : {&c.name, &c.sex, &c.nation, &c.birth, &c.address1, &c.number}) {
    EXPECT_STREQ(f->text, "");
    EXPECT_EQ(f->forged, 0);
  }
  EXPECT_GT(c.number.box.pt[1].x, c.number.box.pt[0].x);
  EXPECT_EQ(c.copy_class + c.light + c.occlusion + c.blurred + c.photo_forged, 0);
  for (const auto& run : models.calls())
    EXPECT_EQ(run.find("in0=1x3x32x"), std::string::npos) << "a recogniser ran: " << run;
}

TEST(CardreadIdCard, CapacityAndRejectedCandidates) {
  ModelFolder models;
  const std::vector<CardRect> two = {{40, 150, 360, 352}, {420, 150, 740, 352}};
  WriteCardModels(models, kW, kH, two, 2);
  auto pic = CardPicture(kW, kH, two);
  int code = 0;
  Detect(models, pic, kAllChecks, 0, &code);
  EXPECT_EQ(code, kErrArgument);
  auto one = Detect(models, pic, kAllChecks, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_LT(one[0].corners.pt[0].x, 100);  // the first in order
  auto both = Detect(models, pic, kAllChecks, 4);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_STREQ(both[1].number.text, "110105199007150030");

  ModelFolder rejecting;
  WriteCardModels(rejecting, kW, kH, two, 2, 1);
  const auto kept = Detect(rejecting, pic, kAllChecks, 4);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_LT(kept[0].corners.pt[0].x, 100);

  // A picture without a card: no record, no error.
  ModelFolder empty;
  WriteCardModels(empty, kW, kH, {});
  auto black = CardPicture(kW, kH, {});
  EXPECT_TRUE(Detect(empty, black, kAllChecks, 4).empty());
}

TEST(CardreadIdCard, SetUpFailsWholeOnAMissingModel) {
  ModelFolder models;
  WriteCardModels(models, kW, kH, {kOne});
  std::filesystem::remove(models / kRelightModel);  // the last slot made
  ModuleSets sets;
  EXPECT_EQ(init_sets(sets, delivered_set_makers(), models.path().c_str(), "onnxrun", kIdCardBit | kEdgeBit, ""),
            kErrOpenFile);
  EXPECT_TRUE(sets.empty());
  // Every runner made on the way was released again.
  int created = 0, released = 0;
  for (const auto& line : models.calls()) {
    created += line.rfind("create", 0) == 0;
    released += line == "release";
  }
  EXPECT_EQ(created, 16);
  EXPECT_EQ(created, released);
}

}  // namespace
}  // namespace cardread

namespace cardread {
namespace {

TEST(CardreadIdCard, InspectQualityMeasuresTheCroppedCard) {
  ModelFolder models;
  WriteCardModels(models, kW, kH, {kOne});
  auto pic = CardPicture(kW, kH, {kOne});
  ModuleSets sets;
  ASSERT_EQ(init_sets(sets, delivered_set_makers(), models.path().c_str(), "onnxrun", kIdCardBit, ""), 0);
  ocr_image img = pic.ocr();
  const ocr_quad corners{{{float(kOne.x0), float(kOne.y0)}, {float(kOne.x1), float(kOne.y0)},
                          {float(kOne.x1), float(kOne.y1)}, {float(kOne.x0), float(kOne.y1)}}};
  float clearness = -1, brightness = -1;
  ASSERT_EQ(inspect_quality(sets.idcard.get(), &img, &corners, &clearness, &brightness), 0);
  EXPECT_FLOAT_EQ(clearness, 0.8f);
  EXPECT_GT(brightness, 0.5f);
  EXPECT_LT(brightness, 1.0f);
  const ocr_quad point{{{5, 5}, {5, 5}, {5, 5}, {5, 5}}};
  EXPECT_EQ(inspect_quality(sets.idcard.get(), &img, &point, &clearness, &brightness), kErrSize);
}

}  // namespace
}  // namespace cardread
