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

}  // namespace platform::confined
