// Parse and serialise speed of perisvc's JsonValue against jsoncpp on the same
// texts: a typical ~1 KB page request and a ~4 MB one carrying a photo and a
// batch of records. Both run in turns in one process (5 repetitions in random
// order unless told otherwise) and the end shows them side by side: median CPU
// time per operation of each and jsoncpp-time / JsonValue-time. CPU time, not
// wall time, so that other work on a busy machine does not tip the ratio.

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/collecting_reporter.h"
#include "perisvc/core/json_value.h"

namespace {

// Puts quotes around the text without escaping anything inside it. That is enough for the photo,
// whose base64 characters include neither a quote nor a backslash; other text would need escaping
// first.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The raw string literals keep backslashes as written, so the parser meets the two characters \/
// in the callback address and has to undo the escape. The text mixes integers, a fraction,
// booleans, null, nested containers and UTF-8 strings, so that no single value type decides the
// timing.
std::string smallRequest() {
  std::string s = "{";
  s += R"("InvokeMethod":"ICC100010",)";
  s += R"("RequestId":"7f3c2a9e-51b4-4c1e-9d2a-0b6e8f4a1c77",)";
  s += R"("RequestTime":"2024-05-17 09:31:42.118",)";
  s += R"("RequestTimeout":30,)";
  s += R"("RequestDevice":"IDCardReader",)";
  s += R"("RequestPort":"USB1",)";
  s += R"("RequestBaud":115200,)";
  s += R"("RequestRetry":3,)";
  s += R"("RequestAsync":false,)";
  s += R"("RequestBranch":"0103",)";
  s += R"("RequestTeller":"A0917",)";
  s += R"("RequestTerminal":"KW-T8-000412",)";
  s += R"("RequestVersion":"3.2.7",)";
  s += R"("RequestUser":"张三丰",)";
  s += R"("RequestParams":{"ReadType":1,"NeedPhoto":true,"PhotoFormat":"jpg","Quality":0.85,)";
  s += R"("Fields":["Name","Sex","Nation","Birth","Address","IDNumber","Issuer","ValidFrom","ValidTo"],)";
  s += R"("Window":{"Left":120,"Top":80,"Width":640,"Height":480}},)";
  s += R"("RequestMemo":"请将身份证放在读卡区，听到提示音后取回证件。Place the card on the reader.",)";
  s += R"("RequestCallback":"https:\/\/127.0.0.1:16001\/notify?id=412&kind=card",)";
  s += R"("RequestExtra":null,)";
  s += R"("RequestChecksum":"9e107d9d372bb6826bd81d3542a419d6"})";
  return s;
}

// Builds the photo first, then adds records until the text is nearly 4 MiB. The generator has a
// fixed seed, so repeated runs of one build measure the same text.
std::string bigRequest() {
  static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(20240517);
  std::string photo;
  const size_t photoLen = 2400 * 1024;
  photo.reserve(photoLen);
  // Leaves room for the two padding characters: 2457598 random ones plus "==" make 2457600, a
  // multiple of four as base64 requires. The remainder by 64 never reaches the terminating zero of
  // the alphabet array.
  for (size_t i = 0; i + 2 < photoLen; ++i) photo += kB64[rng() % 64];
  photo += "==";

  // The backslashes here are literal, so \" and \t arrive in the JSON as escapes and make the
  // parser decode some strings instead of only copying them.
  static const char* const kNames[] = {"王小明", "李华", "赵敏", "Chen Wei", R"(O'Neil \"Jr\")", "刘洋"};
  static const char* const kStatus[] = {"ok", "pending", R"(rejected\ttimeout)", "重试"};
  std::string s = "{";
  s += R"("InvokeMethod":"ICC100020","RequestId":"b91e0c52-6f0d-4a8e-a3c1-2d7f90e4b6a5",)";
  s += R"("RequestTime":"2024-05-17 09:32:10.004","RequestTimeout":120,"RequestBatch":true,)";
  s += R"("RequestPhotoFormat":"jpg","RequestPhoto":)" + quoted(photo) + ",";
  s += R"("RequestRecords":[)";
  // The size is tested before a record is added. A record takes under 300 bytes, so the 400 held
  // back cover the last one, its comma and the closing brackets, and the text ends just below 4
  // MiB.
  for (int i = 0; s.size() < 4 * 1024 * 1024 - 400; ++i) {
    if (i != 0) s += ",";
    char rec[512];
    // Names repeat every 6 records and statuses every 4, so a pairing returns after 12. A longer
    // field must still fit in rec, because snprintf would cut the record short and leave broken
    // JSON.
    std::snprintf(rec, sizeof rec,
                  R"({"Seq":%d,"Account":"62220219%010u","Name":"%s","Amount":%d.%02d,"Rate":%g,)"
                  R"("Verified":%s,"Status":"%s","Tags":["card","%s",%d],"Remark":null,)"
                  R"("Terminal":{"Id":"KW-T8-%06d","Branch":"%04d","Online":true}})",
                  i, unsigned(rng() % 4000000000u), kNames[i % 6], int(rng() % 100000), int(rng() % 100),
                  (rng() % 10000) / 997.0, (i % 3) ? "true" : "false", kStatus[i % 4],
                  (i % 2) ? "vip" : "std", i % 17, i % 1000, i % 97);
    s += rec;
  }
  s += "]}";
  return s;
}

// Size 0 is the small text and any other value the big one. Both are built on the first call,
// whichever is asked for, and later calls return references to the same strings.
const std::string& textFor(int size) {
  static const std::string small = smallRequest();
  static const std::string big = bigRequest();
  return size == 0 ? small : big;
}

// newCharReader hands over a raw pointer that the caller owns, hence the unique_ptr. Comment
// collection is on by default in jsoncpp and is turned off here.
std::unique_ptr<Json::CharReader> jsoncppReader() {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

Json::StreamWriterBuilder jsoncppWriter() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;  // like ours: non-ASCII bytes pass unchanged
  return builder;
}

// The value is created and destroyed inside the loop, so the time covers building the tree and
// freeing it as well as reading the text.
void ourParse(benchmark::State& state, int size) {
  const std::string& text = textFor(size);
  for (auto _ : state) {
    JsonValue v;
    if (!v.parse(text.data(), text.size())) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Parsing happens once, before the timed loop; if it fails, the loop runs no iterations.
void ourSerialise(benchmark::State& state, int size) {
  const std::string& text = textFor(size);
  JsonValue v;
  if (!v.parse(text.data(), text.size())) state.SkipWithError("parse failed");
  size_t out = 0;
  for (auto _ : state) {
    std::string s = v.serialize();
    out = s.size();
    benchmark::DoNotOptimize(s);
  }
  // Throughput counts the bytes written, not those read, since the output can differ in length
  // from the input, for example where \/ was unescaped.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out));
}

void jsoncppParse(benchmark::State& state, int size) {
  const std::string& text = textFor(size);
  // One reader serves all iterations, so its construction is not timed, while the root value and
  // error string are new each time, matching ourParse.
  auto reader = jsoncppReader();
  for (auto _ : state) {
    Json::Value root;
    std::string errs;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errs))
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void jsoncppWrite(benchmark::State& state, int size) {
  const std::string& text = textFor(size);
  auto reader = jsoncppReader();
  Json::Value root;
  std::string errs;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errs))
    state.SkipWithError("parse failed");
  Json::StreamWriterBuilder writer = jsoncppWriter();
  size_t out = 0;
  for (auto _ : state) {
    // writeString creates a stream writer from the builder on each call, so that setup is part of
    // the measured time.
    std::string s = Json::writeString(writer, root);
    out = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out));
}

using kwep_bench::CollectingReporter;

}  // namespace

int main(int argc, char** argv) {
  struct Entry {
    const char* op;
    void (*ours)(benchmark::State&, int);
    void (*theirs)(benchmark::State&, int);
  };
  const Entry entries[] = {{"parse", ourParse, jsoncppParse}, {"serialise", ourSerialise, jsoncppWrite}};
  const char* const sizes[] = {"1KB", "4MB"};
  for (int size = 0; size < 2; ++size) {
    for (const Entry& e : entries) {
      // The name built here, such as JsonValue/parse_1KB, is also the key for looking up the
      // result after the run, so both places must form it alike.
      std::string tail = std::string(e.op) + "_" + sizes[size];
      benchmark::RegisterBenchmark(("JsonValue/" + tail).c_str(), e.ours, size)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("jsoncpp/" + tail).c_str(), e.theirs, size)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  // Repetitions in random order unless the command line says otherwise
  // (later flags win).
  std::vector<char*> args{argv[0]};
  // These strings must outlive Initialize, which receives pointers into their buffers.
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(repetitions.data());
  args.push_back(interleave.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  // Added after the count is taken, so the list ends in a null pointer as argv does without
  // counting it as an argument.
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  // Asking for the lengths also builds both texts before any benchmark starts.
  std::printf("inputs: %zu and %zu bytes\n", textFor(0).size(), textFor(1).size());

  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nside by side, CPU time per operation (median of the repetitions):\n");
  std::printf("%-14s %14s %14s %18s\n", "operation", "JsonValue", "jsoncpp", "jsoncpp/JsonValue");
  std::vector<std::string> ratios;
  for (int size = 0; size < 2; ++size) {
    for (const Entry& e : entries) {
      std::string tail = std::string(e.op) + "_" + sizes[size];
      auto ours = reporter.cpuTimes.find("JsonValue/" + tail);
      auto theirs = reporter.cpuTimes.find("jsoncpp/" + tail);
      // A pair is left out when either side has no result, as when a filter selected only one, and
      // a zero time is never used as divisor.
      if (ours == reporter.cpuTimes.end() || theirs == reporter.cpuTimes.end() || ours->second <= 0) continue;
      // Above 1 means JsonValue was faster: 10 us for jsoncpp against 4 us gives 2.50.
      double ratio = theirs->second / ours->second;
      std::printf("%-14s %11.2f us %11.2f us %17.2fx\n", (std::string(e.op) + " " + sizes[size]).c_str(),
                  ours->second, theirs->second, ratio);
      char line[96];
      std::snprintf(line, sizeof line, "ratio %s jsoncpp/JsonValue: %.2f", tail.c_str(), ratio);
      // Kept until the table is complete, so the ratio lines follow it as one block.
      ratios.push_back(line);
    }
  }
  for (const std::string& r : ratios) std::printf("%s\n", r.c_str());
  return 0;
}
