#pragma once
// Hard limits a worker sets on itself before it touches outside input. The system enforces them:
// past its memory the worker's allocations fail, and at its processor time it is killed, wherever
// in a library it is.
#include <cstdint>

namespace platform::confined {

// Caps the worker's address space at what it maps now plus bytes. False when it cannot be set.
// Builds with AddressSanitizer reserve far more address space than they use, so there this sets
// nothing (and says true): such builds hold only to the readers' own counting.
bool LimitAddressSpace(std::uint64_t bytesBeyondNow);

// Kills the worker (SIGKILL) once its processor time, user and system since it was forked,
// reaches seconds; a later call moves the limit. A limit of whole seconds from the system stands
// behind it (SIGXCPU). False when it cannot be set.
bool LimitProcessorTime(double seconds);

// The worker's processor time so far, in seconds.
double ProcessorSeconds();

// True in builds whose instrumentation slows every instruction of ours (sanitizers).
bool InstrumentedBuild();

// The processor time a worker may take for one picture: a fixed part (the worker's start, its
// header), a part for each byte of input, and, once the reader knows what the picture decodes to,
// margin times what the slowest ordinary coding of its format takes for a picture of that many
// bytes. Instrumented builds get kInstrumentedFactor times as long.
struct TimeAllowance {
  // Under the sanitizers the kit's TIFF reader spends 11 times as long on each strip.
  static constexpr double kInstrumentedFactor = 12;
  double fixedSeconds = 0;
  double nsPerInputByte = 0;
  double margin = 2;

  // Until the picture's size is known.
  double Header(std::uint64_t inputBytes) const;
  // For a picture of pictureBytes at nsPerPictureByte in its slowest ordinary coding.
  double Picture(std::uint64_t inputBytes, double nsPerPictureByte, std::uint64_t pictureBytes) const;
};

// One picture's processor-time limit in a worker: the header's until the picture's reader says what
// it decodes (PictureBudget's size watch, Said), then the picture's; never lowered.
class PictureTime {
 public:
  // The figure a byte of picture for a format and coding (TimeAllowance::Picture).
  using NsPerByte = double (*)(int format, int coding);
  PictureTime(const TimeAllowance& allowance, std::uint64_t inputBytes, int format, NsPerByte nsPerByte)
      : allowance_(allowance), inputBytes_(inputBytes), format_(format), nsPerByte_(nsPerByte) {}

  // Sets the header's limit; false when it cannot be set.
  bool Start();
  // As a size watch (context: this): raises the limit to the picture's, and ends the worker when
  // it cannot.
  static void Said(void* context, int rows, int cols, int channels, int sampleBytes, int coding);

 private:
  TimeAllowance allowance_;
  std::uint64_t inputBytes_;
  int format_;
  NsPerByte nsPerByte_;
  double allowed_ = 0;
};

}  // namespace platform::confined
