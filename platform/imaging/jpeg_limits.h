#pragma once
// What libjpeg holds and walks for one picture, read from libjpeg's own reading of the header, and
// the limits set on it: every reader that decodes JPEG through libjpeg (the kit's, facematch's)
// takes LibraryBytes from its budget after jpeg_read_header and before jpeg_start_decompress, then
// lets a ScanWatch hold libjpeg to it.
//
// A progressive picture keeps every coefficient of the picture and walks its blocks once a scan, so
// a few bytes a scan make thousands of full walks: libjpeg's memory limit (max_memory_to_use)
// refuses coefficient arrays past what was taken, and the watch ends the decode when a scan past
// kMaxScans begins or when the work of the scans passes kWalks walks of the whole picture (within
// kMinWork and kMaxWork).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include <jpeglib.h>

namespace imaging::jpeg_limits {

// Far more than any encoder writes: libjpeg's own progression takes 10 scans for colour and 6 for
// grey, successive approximation down to the last bit with one scan a coefficient band stays in
// the tens; TurboJPEG's limit is 500, libtiff's JPEG reading stops at 100.
inline constexpr int kMaxScans = 256;
// The work all scans together may make libjpeg do, in walks of the whole picture: a block walked
// counts one, and each restart of the entropy decoder (which an arithmetic-coded scan follows with
// up to 64 decisions on no data at all) counts kRestartWork. libjpeg's own progression walks a
// block 6 times, mozjpeg's fewer, successive approximation to the last bit in split bands about
// 12.
inline constexpr std::uint64_t kWalks = 16;
inline constexpr std::uint64_t kRestartWork = 8;
// A small picture may take its scans up to kMaxScans whatever its blocks; a large one no more than
// kMaxWork, some 1.5 s of libjpeg's walking at the most (8 walks of the largest picture the kit
// takes, more than libjpeg's own progression makes), on top of decoding its pixels.
inline constexpr std::uint64_t kMinWork = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxWork = std::uint64_t{3} << 24;

// The blocks of the picture's components, padded to whole sampling units as libjpeg keeps them.
std::uint64_t PictureBlocks(const jpeg_decompress_struct& info);

// True when libjpeg keeps the whole picture's coefficients (a progressive picture, or one whose
// first scan holds fewer components than the frame).
bool KeepsCoefficients(const jpeg_decompress_struct& info);

// What libjpeg holds while it decodes the picture at its full size (after jpeg_read_header): the
// whole picture's coefficients when it keeps them, its row buffers and tables.
std::uint64_t LibraryBytes(const jpeg_decompress_struct& info);

// Holds one decode to the limits: max_memory_to_use set to the bytes taken for libjpeg, and a
// progress monitor counting scans and the work they make (blocks walked, restarts), which ends the
// decode through the error manager's error_exit (so the caller's longjmp) past either limit. Install after
// jpeg_read_header; the watch must outlive the decode and stay where it is.
class ScanWatch {
 public:
  void Install(jpeg_decompress_struct& info, std::uint64_t libraryBytes);
  // True when the watch ended the decode.
  bool ended() const { return ended_; }
  int scans() const { return scan_; }
  std::uint64_t work() const { return work_; }

 private:
  static void Monitor(j_common_ptr info);

  jpeg_progress_mgr progress_{};  // first: libjpeg hands the monitor this address
  int scan_ = 0;
  std::uint64_t work_ = 0;
  std::uint64_t maxWork_ = 0;
  bool ended_ = false;
};

}  // namespace imaging::jpeg_limits
