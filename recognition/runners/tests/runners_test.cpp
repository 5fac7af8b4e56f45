// onnxrun.dll and cvrun.dll loaded by murv, on tiny models made by make_models.py and packed by
// ompack; the expected numbers are computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recognition/murv/murv.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> DrainErrors() {
  std::vector<std::string> texts;
  char buffer[256];
  while (murv_pop_error_message(buffer, sizeof buffer)) texts.insert(texts.begin(), buffer);
  return texts;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Runners : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // cvrun's temporary files go to a private folder under $TMPDIR: point it at a folder the
    // tests can search, before any plug-in makes its folder.
    tmp_ = new testing_support::TempDir();
    setenv("TMPDIR", tmp_->path().c_str(), 1);
    // ctest makes the models first (runner_models); a direct run makes them here.
    if (!fs::exists(Model("bench_medium.dat")) || !fs::exists(Model("identity_raw.dat")) ||
        !fs::exists(Model("as_uint8.dat"))) {
      const std::string cmd = std::string("/usr/bin/python3 ") + RUNNER_MODEL_MAKER + " " + RUNNER_MODELS + " " + OMPACK_PATH;
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  void SetUp() override { DrainErrors(); }

  static std::string Model(const std::string& name) { return std::string(RUNNER_MODELS) + "/" + name; }

  static murv::Runner* Load(const char* impl, const std::string& bytes, int batch = 1) {
    return murv_new_runner(impl, bytes.data(), static_cast<int>(bytes.size()), batch);
  }

  // Files cvrun left in its temporary folder.
  static std::vector<std::string> TempModelFiles() {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(tmp_->path()))
      if (e.is_regular_file() && e.path().filename().string().rfind("M", 0) == 0) found.push_back(e.path());
    return found;
  }

  static testing_support::TempDir* tmp_;
};
testing_support::TempDir* Runners::tmp_ = nullptr;

const char* const kBoth[] = {"onnxrun:thread=1", "cvrun"};

std::vector<float> Ramp(size_t n, float scale, float offset) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * scale + offset;
  return v;
}

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-4) << what << " at " << i;
}

// The conv_relu model's weights, as make_models.py defines them.
std::vector<float> ConvRelu(const std::vector<float>& x) {
  const int H = 8, W = 8;
  std::vector<float> y(2 * H * W);
  for (int o = 0; o < 2; ++o)
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) {
        double s = 0.05 * o - 0.02;
        for (int i = 0; i < 3; ++i)
          for (int ky = 0; ky < 3; ++ky)
            for (int kx = 0; kx < 3; ++kx) {
              const int rr = r + ky - 1, cc = c + kx - 1;
              if (rr < 0 || rr >= H || cc < 0 || cc >= W) continue;
              const double w = (((o * 27 + i * 9 + ky * 3 + kx) % 7) - 3) * 0.1;
              s += w * x[(i * H + rr) * W + cc];
            }
        y[(o * H + r) * W + c] = static_cast<float>(std::max(0.0, s));
      }
  return y;
}

TEST_F(Runners, BothRunnersComputeTheModels) {
  for (const char* impl : kBoth) {
    SCOPED_TRACE(impl);
    // identity, from the container and from the raw scrambled form
    for (const char* file : {"identity.dat", "identity_raw.dat"}) {
      murv::Runner* r = Load(impl, ReadFile(Model(file)));
      ASSERT_NE(r, nullptr) << file;
      std::vector<float> x = Ramp(60, 0.5f, -3.0f), y(60, 0.0f);
      murv_tensor in{1, 3, 4, 5, 3, x.data()}, out{1, 3, 4, 5, 3, y.data()};
      ASSERT_TRUE(r->run(&in, 1, &out, 1));
      ExpectNear(y, x, file);
      EXPECT_FALSE(r->query());
      r->release();
    }
    // conv + relu
    murv::Runner* r = Load(impl, ReadFile(Model("conv_relu.dat")));
    ASSERT_NE(r, nullptr);
    std::vector<float> x = Ramp(192, 0.031f, -2.5f), y(128, -1.0f);
    for (size_t i = 0; i < x.size(); i += 5) x[i] = -x[i];
    murv_tensor in{1, 3, 8, 8, 3, x.data()}, out{1, 2, 8, 8, 3, y.data()};
    ASSERT_TRUE(r->run(&in, 1, &out, 1));
    ExpectNear(y, ConvRelu(x), "conv_relu");
    r->release();
    EXPECT_TRUE(DrainErrors().empty());
  }
}

TEST_F(Runners, RankThreeInputAndTwoOutputs) {
  std::vector<float> x = Ramp(60, 0.25f, -5.0f);
  std::vector<float> plusOne(60);
  for (size_t i = 0; i < 60; ++i) plusOne[i] = x[i] + 1;
  for (const char* impl : kBoth) {
    SCOPED_TRACE(impl);
    murv::Runner* r = Load(impl, ReadFile(Model("rank3.dat")));
    ASSERT_NE(r, nullptr);
    std::vector<float> y(60);
    // onnxrun drops n for a rank-3 model whatever the caller's n says.
    murv_tensor in{1, 3, 4, 5, 3, x.data()}, out{1, 3, 4, 5, 3, y.data()};
    ASSERT_TRUE(r->run(&in, 1, &out, 1));
    ExpectNear(y, plusOne, "rank3");
    r->release();
  }

  std::vector<float> x2 = Ramp(48, 0.5f, -10.0f), relu(48), twice(48);
  for (size_t i = 0; i < 48; ++i) relu[i] = std::max(0.0f, x2[i]), twice[i] = 2 * x2[i];
  murv_tensor in{1, 3, 4, 4, 3, x2.data()};
  {
    murv::Runner* r = Load("onnxrun", ReadFile(Model("two_outputs.dat")));
    ASSERT_NE(r, nullptr);
    std::vector<float> a(48), b(48);
    murv_tensor outs[2] = {{1, 3, 4, 4, 3, a.data()}, {1, 3, 4, 4, 3, b.data()}};
    ASSERT_TRUE(r->run(&in, 1, outs, 2));
    ExpectNear(a, relu, "relu");
    ExpectNear(b, twice, "twice");
    // A caller with room for one output gets that one; nothing is written past its array.
    std::vector<float> only(48);
    murv_tensor one{1, 3, 4, 4, 3, only.data()};
    ASSERT_TRUE(r->run(&in, 1, &one, 1));
    ExpectNear(only, relu, "first output only");
    r->release();
  }
  {
    // cvrun computes the network's last output.
    murv::Runner* r = Load("cvrun", ReadFile(Model("two_outputs.dat")));
    ASSERT_NE(r, nullptr);
    std::vector<float> a(48);
    murv_tensor out{1, 3, 4, 4, 3, a.data()};
    ASSERT_TRUE(r->run(&in, 1, &out, 1));
    ExpectNear(a, twice, "last output");
    r->release();
  }
}

TEST_F(Runners, OutputCopiesStayWithinBothBuffers) {
  for (const char* impl : kBoth) {
    SCOPED_TRACE(impl);
    murv::Runner* r = Load(impl, ReadFile(Model("identity.dat")));
    ASSERT_NE(r, nullptr);
    std::vector<float> x = Ramp(60, 1.0f, 1.0f);
    murv_tensor in{1, 3, 4, 5, 3, x.data()};
    // Smaller than the model's output: only its own floats are written.
    std::vector<float> small(12 + 4, -7.0f);
    murv_tensor outSmall{1, 1, 3, 4, 3, small.data()};
    ASSERT_TRUE(r->run(&in, 1, &outSmall, 1));
    ExpectNear(std::vector<float>(small.begin(), small.begin() + 12), Ramp(12, 1.0f, 1.0f), "small");
    EXPECT_EQ(small[12], -7.0f);
    // Larger: the model's floats, the rest kept as it was.
    std::vector<float> big(80, -7.0f);
    murv_tensor outBig{1, 4, 4, 5, 3, big.data()};
    ASSERT_TRUE(r->run(&in, 1, &outBig, 1));
    ExpectNear(std::vector<float>(big.begin(), big.begin() + 60), x, "big");
    EXPECT_EQ(big[60], -7.0f);
    EXPECT_EQ(big[79], -7.0f);
    r->release();
  }
}

// Outputs of other element types are taken as floats, never more of them than the output has
// elements (nor than its bytes hold): the rest of the caller's buffer stays as it was.
TEST_F(Runners, NonFloatOutputsAreCountedByTheirElements) {
  murv::Runner* wide = Load("onnxrun:thread=1", ReadFile(Model("as_int64.dat")));
  murv::Runner* narrow = Load("onnxrun:thread=1", ReadFile(Model("as_uint8.dat")));
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(narrow, nullptr);
  std::vector<float> x = Ramp(60, 1.0f, 1.0f);
  murv_tensor in{1, 3, 4, 5, 3, x.data()};
  std::vector<std::int64_t> asInt64(x.begin(), x.end());
  std::vector<std::uint8_t> asUint8(x.begin(), x.end());
  struct Case {
    const char* name;
    murv::Runner* runner;
    const void* bytes;  // the output's bytes as the run time holds them
    size_t floats;      // how many floats of them reach the caller
  };
  const Case cases[] = {{"int64: 60 elements", wide, asInt64.data(), 60}, {"uint8: 60 bytes", narrow, asUint8.data(), 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> out(200, -7.0f);
    murv_tensor o{1, 2, 10, 10, 3, out.data()};
    ASSERT_TRUE(c.runner->run(&in, 1, &o, 1));
    EXPECT_EQ(std::memcmp(out.data(), c.bytes, c.floats * sizeof(float)), 0);
    EXPECT_EQ(out[c.floats], -7.0f);
    EXPECT_EQ(out[199], -7.0f);
  }
  wide->release();
  narrow->release();
}

TEST_F(Runners, BatchTwoIsRefusedOnStderrAndThroughPop) {
  struct Case {
    const char* impl;
    const char* text;
  } cases[] = {{"onnxrun", "onnx batch_size must be set to 1."}, {"cvrun", "cv batch_size must be set to 1."}};
  const std::string model = ReadFile(Model("identity.dat"));
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(c.impl, model, 2), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.text) + "\n");
    EXPECT_EQ(DrainErrors(), std::vector<std::string>{c.text});
  }
}

TEST_F(Runners, ModelFaultsAreReported) {
  const std::string good = ReadFile(Model("identity.dat"));
  std::string badCrc = good;
  badCrc[badCrc.size() - 1] ^= 0x5A;
  std::string corrupt = good;  // the payload garbled after the head (magic, word, one record, zero key: 18 bytes)
  for (size_t i = 24; i + 4 < corrupt.size(); ++i) corrupt[i] = static_cast<char>(corrupt[i] * 31 + 7);
  for (const char* impl : kBoth) {
    SCOPED_TRACE(impl);
    // A CRC mismatch is one report; the model loads and runs.
    murv::Runner* r = Load(impl, badCrc);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<std::string>{"model verify failed: wrong crc32"});
    r->release();

    // A payload the engine refuses: its own text, then "load model error" as the last error.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(impl, corrupt), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    auto texts = DrainErrors();
    ASSERT_GE(texts.size(), 3u);  // CRC report (the payload changed), the engine's text, ours
    EXPECT_EQ(texts.front(), "model verify failed: wrong crc32");
    EXPECT_EQ(texts.back(), "load model error");
    EXPECT_NE(err.find("load model error\n"), std::string::npos);

    // Too short to be a container: read as a raw model, which no engine takes.
    EXPECT_EQ(Load(impl, "O"), nullptr);
    texts = DrainErrors();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "load model error");

    // A container whose walk ends inside the CRC bytes: no runner.
    EXPECT_EQ(Load(impl, std::string("OM\1\0\0\0\1\2", 8)), nullptr);
    EXPECT_EQ(DrainErrors(), std::vector<std::string>{"model container truncated"});
  }
}

TEST_F(Runners, OnnxImplAndThreadOptions) {
  const std::string model = ReadFile(Model("identity.dat"));
  // Unknown providers and odd thread counts fall back to the run time's CPU defaults.
  std::vector<murv::Runner*> held;
  for (const char* impl : {"onnxrun:impl=cuda", "onnxrun:impl=GPU", "onnxrun:thread=0", "onnxrun:thread=-2",
                           "onnxrun:thread=abc", "onnxrun:thread=4,impl=CPU", "onnxrun", "onnxrun:"}) {
    murv::Runner* r = Load(impl, model);
    ASSERT_NE(r, nullptr) << impl;
    std::vector<float> x = Ramp(60, 1.0f, 0.0f), y(60);
    murv_tensor in{1, 3, 4, 5, 3, x.data()}, out{1, 3, 4, 5, 3, y.data()};
    EXPECT_TRUE(r->run(&in, 1, &out, 1)) << impl;
    held.push_back(r);  // runners live side by side, as the engine's modules do
  }
  for (murv::Runner* r : held) r->release();
  EXPECT_TRUE(DrainErrors().empty());
  // This run time has no CUDA provider: its text, then "load model error".
  EXPECT_EQ(Load("onnxrun:impl=CUDA", model), nullptr);
  auto texts = DrainErrors();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts.back(), "load model error");
}

TEST_F(Runners, RunFailuresAreReported) {
  const std::string model = ReadFile(Model("identity.dat"));
  std::vector<float> x(60, 1.0f), y(60);
  murv_tensor in{1, 3, 4, 5, 3, x.data()}, out{1, 3, 4, 5, 3, y.data()};
  murv_tensor two[2] = {in, in};
  {
    murv::Runner* r = Load("onnxrun", model);
    ASSERT_NE(r, nullptr);
    murv_tensor wrong{1, 3, 5, 4, 3, x.data()};  // the model wants 4 x 5
    EXPECT_FALSE(r->run(&wrong, 1, &out, 1));
    EXPECT_EQ(DrainErrors().size(), 1u);
    murv_tensor empty{1, 0, 4, 5, 3, x.data()};
    EXPECT_FALSE(r->run(&empty, 1, &out, 1));
    EXPECT_EQ(DrainErrors().size(), 1u);
    r->release();
  }
  {
    murv::Runner* r = Load("cvrun", model);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->run(two, 2, &out, 1));
    EXPECT_FALSE(r->run(&in, 1, two, 2));
    EXPECT_EQ(DrainErrors(), (std::vector<std::string>{"only support one input and one output",
                                                       "only support one input and one output"}));
    // Fewer than three planes in the tensor: refused rather than read past it.
    murv_tensor onePlane{1, 1, 4, 5, 3, x.data()};
    EXPECT_FALSE(r->run(&onePlane, 1, &out, 1));
    EXPECT_EQ(DrainErrors().size(), 1u);
    // A c above 3 still reads three planes of h x w.
    std::vector<float> four = Ramp(80, 1.0f, 0.0f);
    murv_tensor fourPlanes{1, 4, 4, 5, 3, four.data()};
    ASSERT_TRUE(r->run(&fourPlanes, 1, &out, 1));
    ExpectNear(y, Ramp(60, 1.0f, 0.0f), "three planes of four");
    r->release();
  }
}

TEST_F(Runners, CvrunLeavesNoTemporaryModelFile) {
  murv::Runner* r = Load("cvrun", ReadFile(Model("conv_relu.dat")));
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(TempModelFiles().empty());
  r->release();
  EXPECT_EQ(Load("cvrun", "not a model at all"), nullptr);
  EXPECT_TRUE(TempModelFiles().empty());
  EXPECT_EQ(DrainErrors().back(), "load model error");
  // The folder was really used: it is there, under the test's $TMPDIR.
  bool sawFolder = false;
  for (const auto& e : fs::directory_iterator(tmp_->path())) sawFolder |= e.is_directory();
  EXPECT_TRUE(sawFolder);
}

}  // namespace

namespace {

// Without a usable temporary folder cvrun cannot hand the model to the library. Its private
// folder is made once per process, so this holds only when no earlier test in the process
// loaded cvrun (ctest runs every test in a process of its own).
TEST(CvrunTempFolder, MissingFolderIsReported) {
  setenv("TMPDIR", "/nonexistent/kwep-runner-test", 1);
  const std::string model = ReadFile(std::string(RUNNER_MODELS) + "/identity.dat");
  ASSERT_FALSE(model.empty());
  DrainErrors();
  murv::Runner* r = murv_new_runner("cvrun", model.data(), static_cast<int>(model.size()), 1);
  if (r) {
    r->release();
    GTEST_SKIP() << "cvrun made its temporary folder earlier in this process";
  }
  EXPECT_EQ(DrainErrors(), std::vector<std::string>{"GetTempPath failed"});
}

}  // namespace
