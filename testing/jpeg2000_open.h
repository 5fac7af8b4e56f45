#pragma once
// OpenJPEG over a picture in memory as the JPEG 2000 measure's tests and bench use it: the header
// read and measured and, when asked, the picture decoded; and the process's own memory figures.
#include <malloc.h>
#include <openjpeg.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imaging/jpeg2000_measure.h"
#include "platform/imaging/opj_memory.h"
#include "testing/call_in_child.h"

namespace testing_support {

// The header read (and measured into *cost and *check when given); decode: the picture decoded
// too. False when the library refused it.
inline bool OpenJpeg2000(const std::vector<std::uint8_t>& bytes, bool decode, imaging::Jpeg2000Cost* cost = nullptr,
                         imaging::Jpeg2000Check* check = nullptr) {
  opj_codec_t* codec = opj_create_decompress(bytes[0] == 0xFF ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  const auto quiet = [](const char*, void*) {};
  opj_set_info_handler(codec, quiet, nullptr), opj_set_warning_handler(codec, quiet, nullptr);
  opj_set_error_handler(codec, quiet, nullptr);
  imaging::OpjMemory source{bytes};
  opj_stream_t* s = imaging::OpenOpjMemoryStream(source);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_image_t* image = nullptr;
  bool ok = opj_setup_decoder(codec, &parameters) && opj_read_header(s, codec, &image);
  if (ok && cost && check) *check = imaging::MeasureJpeg2000(bytes, codec, *image, *cost);
  if (ok && decode) ok = opj_decode(codec, s, image) && opj_end_decompress(codec, s);
  if (image) opj_image_destroy(image);
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  return ok;
}

// OpenJPEG's decode of the bytes in a child process of its own, so that its peak memory is its own.
struct ChildDecode {
  bool ended = false;    // false: the child did not report (a crash)
  bool decoded = false;  // the library decoded the picture
  double ms = 0;
  double cpuMs = 0;           // the child's processor time, which other work on the machine disturbs less
  long long growthBytes = 0;  // the child's peak resident growth while it read, measured and decoded
};

inline ChildDecode DecodeInChild(const std::vector<std::uint8_t>& bytes) {
  ChildDecode result;
  int channel[2];
  if (pipe(channel) != 0) return result;
  std::fflush(stdout);  // the child must not print the parent's lines again
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    malloc_trim(0);  // what earlier work freed is given back, so that reusing it shows
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts here, not at the parent's
    const long before = StatusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    ChildDecode run;
    run.ended = true;
    imaging::Jpeg2000Cost cost;
    imaging::Jpeg2000Check check;
    run.decoded = OpenJpeg2000(bytes, true, &cost, &check);
    run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.growthBytes = (StatusKb("VmHWM:") - before) * 1024LL;
    if (write(channel[1], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) _exit(3);
    _exit(0);
  }
  close(channel[1]);
  if (read(channel[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = ChildDecode{};
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  result.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return result;
}

}  // namespace testing_support
