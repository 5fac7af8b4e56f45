#include "recognition/cardread/minority.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "recognition/cardread/ctc_decode.h"
#include "recognition/cardread/tests/module_fixture.h"

namespace cardread {
namespace {

using cardread_test::ModelFolder;
using cardread_test::Picture;
using cardread_test::SpellAnswer;

mask_box Box(float x0, float y0, float x1, float y1) {
  mask_box b{};
  b.corners = ocr_quad{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  return b;
}

TEST(CardreadMinority, AddressBoxesMergeIntoLinesAndAShortFirstLineGoes) {
  mask_box boxes[4] = {Box(150, 40, 250, 60), Box(30, 41, 120, 61), Box(30, 70, 60, 90), Box(30, 100, 200, 120)};
  // Line 1: two boxes merge (30..250); line 2 (30 wide) stays: lines are dropped only from the start.
  ASSERT_EQ(merge_address_lines(boxes, 4), 3);
  EXPECT_EQ(boxes[0].corners.pt[0].x, 30);
  EXPECT_EQ(boxes[0].corners.pt[1].x, 250);
  mask_box short_first[2] = {Box(40, 10, 80, 30), Box(20, 50, 260, 70)};
  ASSERT_EQ(merge_address_lines(short_first, 2), 1);
  EXPECT_EQ(short_first[0].corners.pt[1].x, 260);
}

TEST(CardreadMinority, FrontBoxesWithoutTextsAndTheBirthSplit) {
  ModelFolder models;
  // Class 0 name, 3 birth, 5 number on the 288 x 192 grid.
  MinorityFront front(models.write("front.dat", "rect 0 0 60 20 140 35 0.9\nrect 0 3 60 80 200 95 0.9\n"
                                                "rect 0 5 100 160 260 175 0.9\n"),
                      "onnxrun", MinorityModules{});
  Picture card(576, 384, 200);
  std::vector<ocr_text_field> fields(3);
  front.read(card.im(), ocr_detect_cfg{0, 0, 0, 0}, fields, 1);
  ASSERT_EQ(fields.size(), 11u);
  for (const auto& f : fields) EXPECT_STREQ(f.text, "");
  // Boxes grow by area / perimeter (unclip 1.0). The name stays on the grid; the birth box (slot 3)
  // is scaled by 2; the month lies at 0.47 to 0.62 of it.
  EXPECT_NEAR(fields[0].box.pt[0].y, 20 - 6.3f, 1.5f);
  EXPECT_NEAR(fields[3].box.pt[0].x, 2 * (60 - 12.5f), 4);
  const float bx0 = fields[3].box.pt[0].x / 2, bx1 = fields[3].box.pt[1].x / 2;
  EXPECT_NEAR(fields[4].box.pt[0].x, bx0 + 0.47f * (bx1 - bx0), 1.5f);
  EXPECT_NEAR(fields[5].box.pt[1].x, bx0 + 0.92f * (bx1 - bx0), 1.5f);
  EXPECT_EQ(fields[6].box.pt[1].x, 0);  // no address
  EXPECT_NEAR(fields[10].box.pt[0].x, static_cast<int>(0.6f * 576), 1);  // the portrait
}

TEST(CardreadMinority, FrontWithAValidNumberReadsNeitherSexNorBirth) {
  ModelFolder models;
  const auto dict2 = load_dictionary(std::string(CARDREAD_DICTIONARY_DIR) + "/", kDictionary2File);
  const auto latin = en_alphabet_classes();
  TextRecognizer large("", models.write("large.dat", SpellAnswer(dict2, 80, "张伟")), "onnxrun", 320, dict2);
  EnRecognizer en("", models.write("en.dat", SpellAnswer(latin, 70, "110105199007150030")), "onnxrun", 280);
  PsDetect ps(models.write("ps.dat", "out 0 0.9\n"), "onnxrun", 80);
  MinorityModules modules{&large, nullptr, &en, &ps, nullptr};
  MinorityFront front(models.write("front.dat", "rect 0 0 60 20 140 35 0.9\nrect 0 1 60 45 80 60 0.9\n"
                                                "rect 0 3 60 80 200 95 0.9\nrect 0 5 100 160 260 175 0.9\n"),
                      "onnxrun", modules);
  Picture card(576, 384, 200);
  std::vector<ocr_text_field> fields;
  models.forget_calls();
  front.read(card.im(), ocr_detect_cfg{0, 1, 0, 1}, fields, 2);
  ASSERT_EQ(fields.size(), 11u);
  EXPECT_STREQ(fields[0].text, "张伟");  // type 2: the larger dictionary
  EXPECT_STREQ(fields[9].text, "110105199007150030");
  EXPECT_STREQ(fields[1].text, "男");  // from the number
  int latin_runs = 0;
  for (const auto& run : models.runs()) latin_runs += run.find("in0=1x3x32x280") != std::string::npos;
  EXPECT_EQ(latin_runs, 1);
  EXPECT_EQ(fields[0].forged, 1);
  EXPECT_EQ(fields[10].forged, 0);  // no portrait check given
}

TEST(CardreadMinority, BackKeepsConfidentBoxesOfTheLowerHalf) {
  struct Case {
    const char* script;
    int found;
  } cases[] = {{"rect 0 0 40 20 250 40 0.95\n", 0},                                 // upper half only
               {"rect 0 0 40 110 250 125 0.95\nrect 0 0 40 150 250 165 0.95\n", 2},  // two fields
               {"rect 0 0 40 110 250 125 0.79\n", 0}};                               // not sure enough
  for (const Case& c : cases) {
    ModelFolder models;
    MinorityBack back(models.write("back.dat", c.script), "onnxrun", MinorityModules{});
    Picture card(576, 384, 200);
    std::vector<ocr_text_field> fields;
    back.read(card.im(), ocr_detect_cfg{0, 0, 0, 0}, fields, 4);
    ASSERT_EQ(fields.size(), 2u) << c.script;
    int found = 0;
    for (const auto& f : fields) found += f.box.pt[1].x > 0;
    EXPECT_EQ(found, c.found) << c.script;
    if (found == 2) {
      EXPECT_LT(fields[0].box.pt[0].y, fields[1].box.pt[0].y);
    }
  }
}

}  // namespace
}  // namespace cardread
