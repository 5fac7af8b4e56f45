// scanprobe as a person runs it: framescan.dll, the recognition libraries and the model files
// in one folder, a picture file named on the command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/process_runner.h"
#include "testing/temp_dir.h"
#include "testing/decoders.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

class ScanprobeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {SCANPROBE_BINARY, FRAMESCAN_LIBRARY, CARDREAD_LIBRARY, PIXCODEC_LIBRARY,
                             MURV_LIBRARY, ONNXRUN_PLUGIN}) {
      testing_support::CopyWithDecoders(file, dir / fs::path(file).filename().string());
    }
    fs::permissions(dir / "scanprobe", fs::perms::owner_all);
    fs::create_directories(dir / "work");
  }
  void AddModels() {
    for (const auto& entry : fs::directory_iterator(EDGE_MODEL_DIR)) {
      if (entry.path().extension() == ".dat") fs::copy_file(entry.path(), dir / entry.path().filename().string());
    }
  }
  // Runs scanprobe in the work folder; its output and exit code.
  platform::ProcessRun Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-C", dir / "work", "LD_LIBRARY_PATH=" + dir.path(),
                                     dir / "scanprobe"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions options;
    options.timeout = std::chrono::seconds(120);
    return platform::RunProcess(argv, options);
  }
  std::string Picture(const std::string& name, bool withDocument) {
    cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    if (withDocument) cv::rectangle(picture, cv::Rect(160, 120, 320, 200), cv::Scalar(255, 255, 255), cv::FILLED);
    std::string path = dir / name;
    cv::imwrite(path, picture);
    return path;
  }

  TempDir dir;
};

TEST_F(ScanprobeTest, UsageWithoutArguments) {
  platform::ProcessRun run = Run({"VID_1DFC&PID_8888"});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output,
            "Input error!\nExample:\n" + dir / "scanprobe" + " \"VID_1DFC&PID_8888\" \"srcImage.jpg\"\n");
}

TEST_F(ScanprobeTest, WithoutModelsNothingIsInitialised) {
  platform::ProcessRun run = Run({"VID_1DFC&PID_8888", Picture("doc.png", true)});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("yqs_init r: 5, runtime: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ms\r\nyqs_frame_detect r: 5\r\nyqs_destory r: 0\r\n"), std::string::npos) << run.output;
}

TEST_F(ScanprobeTest, CropsADocumentAndReportsTheOthers) {
  AddModels();
  platform::ProcessRun run = Run({"VID_1DFC&PID_8888", Picture("doc.png", true)});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("yqs_init r: 0, runtime: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("yqs_frame_detect r: 0\r\n"), std::string::npos) << run.output;
  cv::Mat crop = cv::imread(dir / "work/cropImage.jpg");
  ASSERT_FALSE(crop.empty());
  EXPECT_NEAR(crop.cols, 320, 24);
  EXPECT_NEAR(crop.rows, 200, 24);
  EXPECT_GT(cv::mean(crop)[0], 200);  // the white document, not the background

  fs::remove(dir / "work/cropImage.jpg");
  run = Run({"VID_1DFC&PID_8888", Picture("black.png", false)});
  EXPECT_NE(run.output.find("yqs_frame_detect r: 13\r\n"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir / "work/cropImage.jpg"));

  std::ofstream(dir / "note.txt") << "not a picture";
  run = Run({"VID_1DFC&PID_8888", dir / "note.txt"});
  EXPECT_NE(run.output.find("yqs_frame_detect r: 2\r\n"), std::string::npos) << run.output;
  run = Run({"VID_1DFC&PID_8888", dir / "missing.jpg"});
  EXPECT_NE(run.output.find("yqs_frame_detect r: 2\r\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("scanprobe: cannot open " + dir / "missing.jpg" + ": No such file or directory\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.exitCode, 0);
}

TEST_F(ScanprobeTest, DebugLogFromTheConfiguration) {
  AddModels();
  std::ofstream(dir / "config.txt") << "debug_mode=YES\n";
  Run({"VID_1DFC&PID_8888", Picture("doc.png", true)});
  std::string log;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("log-", 0) == 0) {
      std::ifstream in(entry.path());
      log.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  EXPECT_NE(log.find("|debug|init|libDir: " + dir.path() + ", libPath: " + dir / "framescan.dll" +
                     ", res_dir: " + dir.path() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("|debug|easy|image_frame_detect end\n"), std::string::npos);
  EXPECT_NE(log.find("|debug|init|destroy sdk\n"), std::string::npos);

  // An invalid value: 2 and no log file.
  TempDir other;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("log-", 0) == 0) fs::remove(entry.path());
  }
  std::ofstream(dir / "config.txt") << "debug_mode=YES\nline_width=wide\n";
  platform::ProcessRun run = Run({"VID_1DFC&PID_8888", Picture("doc.png", true)});
  EXPECT_NE(run.output.find("yqs_init r: 2, runtime: "), std::string::npos) << run.output;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string().rfind("log-", 0), 0u);
  }
}

}  // namespace
