// libcardread.so and ocrprobe as their callers see them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "recognition/cardread/cardread.h"
#include "recognition/cardread/tests/module_fixture.h"
#include "recognition/pixcodec/pixcodec.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ProbeRun {
  int status = -1;
  std::string out, err;
};

// Runs ocrprobe with extra environment entries, standard output and error kept apart.
ProbeRun Probe(const testing_support::TempDir& dir, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}) {
  std::vector<std::string> all{OCRPROBE_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The test's own diagnostics settings never leak into the probe.
    if (entry.rfind("cardread_log_file=", 0) == 0 || entry.rfind("OCR_DONT_PRINT_ERROR=", 0) == 0 ||
        entry.rfind("yq_", 0) == 0)
      continue;
    envs.push_back(entry);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = dir / "probe.out", err = dir / "probe.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ProbeRun run;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

// A 200 x 120 grey picture written as PNG.
std::string WritePicture(const testing_support::TempDir& dir) {
  std::vector<unsigned char> pixels(200 * 120 * 3, 128);
  ocr_image img{200, 120, pixels.data()};
  const std::string path = dir / "card.jpg";
  EXPECT_EQ(ocr_encode_image_file(&img, path.c_str()), 0);
  return path;
}

std::string LastLine(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST(CardreadLibrary, EveryExportThatNeedsASetAnswersTenBeforeInitAndAfterDestroy) {
  std::vector<unsigned char> pixels(100 * 100 * 3, 1);
  ocr_image img{100, 100, pixels.data()};
  for (int round = 0; round < 2; ++round) {
    ocr_idcard card;
    std::memset(&card, 0x5A, sizeof card);
    ocr_edge_card edge;
    std::memset(&edge, 0x5A, sizeof edge);
    ocr_crew_card crew;
    std::memset(&crew, 0x5A, sizeof crew);
    ocr_permanent_card permanent;
    std::memset(&permanent, 0x5A, sizeof permanent);
    int count = 2;
    float clearness = 3, brightness = 4;
    const ocr_detect_cfg cfg{1, 1, 1, 1};
    const ocr_quad corners{};
    EXPECT_EQ(ocr_detect_chinese_id(&img, &card, &count), 10);
    EXPECT_EQ(ocr_detect_chinese_id_ex(&img, &cfg, &card, &count), 10);
    EXPECT_EQ(ocr_detect_crew_id(&img, &crew), 10);
    EXPECT_EQ(ocr_detect_edge(&img, &edge, &count), 10);
    EXPECT_EQ(ocr_detect_permanent(&img, &permanent, &count), 10);
    EXPECT_EQ(ocr_inspect_quality(&img, &corners, &clearness, &brightness), 10);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(clearness, 3);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&card)[1091], 0x5A);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&edge)[0], 0x5A);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&crew)[963], 0x5A);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&permanent)[699], 0x5A);
    // An unknown bit is a bad argument; a missing model cannot be opened.
    EXPECT_EQ(ocr_init("/nonexistent", "onnxrun", 0, nullptr, nullptr), 3);
    EXPECT_EQ(ocr_init("/nonexistent", "onnxrun", 4, "a", "b"), 6);
    ocr_destroy();
    ocr_destroy();
  }
}

TEST(CardreadLibrary, CodingCropVersionAndFree) {
  testing_support::TempDir dir;
  std::vector<unsigned char> pixels(120 * 80 * 3, 200);
  ocr_image img{120, 80, pixels.data()};
  EXPECT_STREQ(ocr_version(), "$VER_NAME");
  ocr_free(nullptr);
  EXPECT_EQ(ocr_encode_image_file(&img, (dir / "none/x.jpg").c_str()), 6);
  EXPECT_EQ(ocr_encode_image_file(&img, nullptr), 3);
  const std::string path = dir / "x.jpg";
  ASSERT_EQ(ocr_encode_image_file(&img, path.c_str()), 0);
  ocr_image back{};
  ASSERT_EQ(ocr_decode_image_file(path.c_str(), &back), 0);
  EXPECT_EQ(back.width, 120);
  const ocr_quad corners{{{10, 10}, {109.5f, 10}, {109.5f, 59.5f}, {10, 59.5f}}};
  ocr_image cropped{};
  ASSERT_EQ(ocr_crop_img(&back, &corners, 0, &cropped), 0);
  EXPECT_EQ(cropped.width, 100);
  EXPECT_EQ(cropped.height, 50);
  unsigned char* bytes = nullptr;
  int length = 0;
  ASSERT_EQ(ocr_encode_image(&cropped, &bytes, &length), 0);
  EXPECT_GT(length, 0);
  ocr_free(bytes);
  ocr_free(cropped.data);
  ocr_free(back.data);
  EXPECT_EQ(ocr_decode_image_file(nullptr, &back), 3);
}

// A crop is cut from the picture: a quad far larger than the picture would only allocate blank
// pixels (30000 x 20000 of them for the first case), so it is refused before anything is made.
TEST(CardreadLibrary, CropsFarLargerThanThePictureAreRefused) {
  std::vector<unsigned char> pixels(100 * 100 * 3, 7);
  const ocr_image img{100, 100, pixels.data()};
  struct Case {
    const char* name;
    ocr_quad corners;
    int mode;
    int code, width, height;
  };
  const Case cases[] = {
      {"perspective", {{{0, 0}, {30000, 0}, {30000, 20000}, {0, 20000}}}, 1, 3, 30000, 20000},
      {"box", {{{0, 0}, {30000, 0}, {30000, 20000}, {0, 20000}}}, 0, 3, 30001, 20001},
      {"one side only", {{{0, 0}, {99, 0}, {99, 3000}, {0, 3000}}}, 1, 3, 99, 3000},
      {"far outside", {{{-2000, -2000}, {-1000, -2000}, {-1000, -1000}, {-2000, -1000}}}, 1, 3, 1000, 1000},
      {"corner to corner", {{{0, 0}, {100, 0}, {100, 100}, {0, 100}}}, 0, 0, 101, 101},
      {"the diagonal", {{{0, 0}, {100, 100}, {0, 200}, {-100, 100}}}, 1, 0, 141, 141},
      {"a little outside", {{{-8, -8}, {108, -8}, {108, 108}, {-8, 108}}}, 1, 0, 116, 116},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char marker = 0;
    ocr_image cropped{-1, -1, &marker};
    EXPECT_EQ(ocr_crop_img(&img, &c.corners, c.mode, &cropped), c.code);
    EXPECT_EQ(cropped.width, c.width);
    EXPECT_EQ(cropped.height, c.height);
    if (c.code != 0) {
      EXPECT_EQ(cropped.data, nullptr);
    } else {
      ASSERT_NE(cropped.data, nullptr);
      ocr_free(cropped.data);
    }
  }
}

// The crew reader through the export: a certificate number keeps digits and capitals, and drops
// both "o" and "O". The placeholder dictionary has no Latin letters, so the test's model folder
// carries it with three more classes at its end.
TEST(CardreadLibrary, CrewCertificateNumberDropsBothOs) {
  cardread_test::ModelFolder models;
  const std::string dictionary = ReadAll(std::string(CARDREAD_DICTIONARY_DIR) + "/ocr_dictionary_1.txt") + "A\r\nO\r\no\r\n";
  models.write("ocr_dictionary_1.txt", dictionary);
  std::vector<std::string> classes{""};
  std::istringstream lines(dictionary);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) classes.push_back(line);
  }
  classes.emplace_back();
  // Lines 100 canvas pixels apart on the detector's 960 x 720 canvas of an 800 x 600 picture.
  std::string detector = "rect 0 0 100 100 500 130 0.9\n";
  detector += "rect 0 0 100 200 200 230 0.9\nrect 0 0 400 200 500 230 0.9\n";
  detector += "rect 0 0 100 300 200 330 0.9\nrect 0 0 400 300 700 330 0.9\n";
  models.write("ch_det_v3_boat_960_20220628.dat", detector);
  std::string texts;
  for (const char* t : {"中华人民共和国", "姓名", "张伟", "组号", "A12O34o5678"})
    texts += cardread_test::SpellAnswer(classes, 80, t);
  models.write("rec_ch_20220714_v8_320.dat", texts);
  ASSERT_EQ(ocr_init(models.path().c_str(), "onnxrun", 2, nullptr, nullptr), 0);
  cardread_test::Picture pic(800, 600, 255);
  const ocr_image img = pic.ocr();
  ocr_crew_card card;
  std::memset(&card, 0, sizeof card);
  EXPECT_EQ(ocr_detect_crew_id(&img, &card), 0);
  const char* slots = reinterpret_cast<const char*>(&card) + 64;
  EXPECT_STREQ(slots, "张伟");
  EXPECT_STREQ(slots + 200, "A12345678");
  ocr_destroy();
}

TEST(Ocrprobe, PrintsCodesAsJsonAndEchoesErrorsUnlessSilenced) {
  testing_support::TempDir dir;
  const std::string picture = WritePicture(dir);
  ProbeRun run = Probe(dir, {picture, "detect_chinese_id", "--count", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  // No model files in the folder: the set-up fails with 6 and the export finds no set (10).
  EXPECT_NE(run.out.find("\"init\":6"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"code\":10"), std::string::npos) << run.out;

  // The crop of all-equal corners fails with 2 and its text goes to stderr...
  const std::vector<std::string> crop{picture, "crop_img", "--flags", "0", "--corners", "5,5,5,5,5,5,5,5"};
  run = Probe(dir, crop);
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\"init\":3,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"code\":2,"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "invalid ocr_moudle\nnormalize size (0, 0)\n");
  // ...unless OCR_DONT_PRINT_ERROR is set, to anything.
  run = Probe(dir, crop, {"OCR_DONT_PRINT_ERROR="});
  EXPECT_NE(run.out.find("\"code\":2,"), std::string::npos);
  EXPECT_EQ(run.err, "");

  EXPECT_EQ(Probe(dir, {picture, "no_such_export"}).status, 2);
  // Options that want a number get one, or the usage.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{picture, "detect_edge", "--count", "x"}, {picture, "detect_edge", "--count", "4x"},
        {picture, "detect_edge", "--flags", ""}, {picture, "crop_img", "--corners", "1,2,3,4,5,6,7,y"},
        {picture, "detect_edge", "--count"}}) {
    run = Probe(dir, args);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_EQ(run.out, "") << args.back();
    EXPECT_NE(run.err.find("usage: ocrprobe"), std::string::npos) << run.err;
  }
  EXPECT_EQ(Probe(dir, {dir / "missing.png", "none"}).status, 1);
}

TEST(Ocrprobe, LogLinesAndPictureDumpsFollowTheEnvironment) {
  testing_support::TempDir dir;
  const std::string picture = WritePicture(dir);
  const std::string dumps = dir / "dumps";
  std::filesystem::create_directory(dumps);
  const std::string out = dir / "crop.jpg";
  const std::vector<std::string> args{picture, "crop_img", "--flags", "4", "--mode", "1",
                                      "--corners", "10,10,110,10,110,60,10,60", "--out", out};
  ProbeRun run = Probe(dir, args, {"cardread_log_file=stdout", "yq_debug_image_dir=" + dumps});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(LastLine(run.out).find("\"code\":0,\"cropped\":{\"width\":100,\"height\":50},\"written\":0"),
            std::string::npos)
      << run.out;
  std::istringstream lines(run.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d+\.\d{3}\|debug\|cardread\|ocr_crop_img finish)"))) << line;
  EXPECT_TRUE(std::filesystem::exists(dumps + "/normalize1-100x50-1.png"));
  EXPECT_TRUE(std::filesystem::exists(out));

  // Mode 0 dumps "normalize0"; a log file in a missing folder means no log and no failure.
  run = Probe(dir, {picture, "crop_img", "--flags", "4", "--mode", "0", "--corners", "10,10,109.5,10,109.5,59.5,10,59.5"},
              {"cardread_log_file=" + (dir / "none/log.txt"), "yq_debug_image_dir=" + dumps});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("|debug|"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dumps + "/normalize0-100x50-1.png"));

  // Without the settings nothing is logged or dumped.
  std::filesystem::remove_all(dumps);
  std::filesystem::create_directory(dumps);
  run = Probe(dir, args);
  EXPECT_EQ(run.out.find("|debug|"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dumps));
}

}  // namespace
