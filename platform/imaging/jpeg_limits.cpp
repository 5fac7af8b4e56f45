#include "platform/imaging/jpeg_limits.h"

#include <algorithm>

namespace imaging::jpeg_limits {

namespace {

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; }

// libjpeg's sample rows start aligned: each is padded to 64 bytes, and row pointers come with it.
std::uint64_t RowBytes(std::uint64_t samples) { return RoundUp(samples, 64) + sizeof(JSAMPROW); }

// The tables (colour conversion, range limits, Huffman and arithmetic decoding, quantisation), the
// modules' own structures and the pools' slack: some tens of kilobytes, whatever the picture.
constexpr std::uint64_t kFixedBytes = std::uint64_t{128} << 10;

}  // namespace

std::uint64_t PictureBlocks(const jpeg_decompress_struct& info) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    blocks += RoundUp(component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor)) *
              RoundUp(component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor));
  }
  return blocks;
}

bool KeepsCoefficients(const jpeg_decompress_struct& info) {
  return info.progressive_mode || info.comps_in_scan < info.num_components;
}

std::uint64_t LibraryBytes(const jpeg_decompress_struct& info) {
  std::uint64_t bytes = kFixedBytes;
  if (KeepsCoefficients(info)) {
    // One array a component of whole sampling units of blocks, with a pointer a block row.
    for (int c = 0; c < info.num_components; ++c) {
      const jpeg_component_info& component = info.comp_info[c];
      const std::uint64_t rows = RoundUp(component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor));
      bytes += rows * (RoundUp(component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor)) *
                           sizeof(JBLOCK) +
                       sizeof(JBLOCKROW));
    }
  }
  const std::uint64_t upsampledWidth = RoundUp(info.image_width, static_cast<std::uint64_t>(info.max_h_samp_factor));
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    // The main buffer: a row of blocks of the component and a row group above and below it.
    bytes += RowBytes(std::uint64_t{component.width_in_blocks} * DCTSIZE) *
             (static_cast<std::uint64_t>(component.v_samp_factor) * (DCTSIZE + 2));
    // The upsampler's rows at the output width.
    bytes += RowBytes(upsampledWidth) * static_cast<std::uint64_t>(info.max_v_samp_factor);
  }
  return bytes;
}

void ScanWatch::Install(jpeg_decompress_struct& info, std::uint64_t libraryBytes) {
  static_assert(std::is_standard_layout_v<ScanWatch>, "the monitor finds the watch at its progress manager");
  info.mem->max_memory_to_use = static_cast<long>(libraryBytes);
  maxWork_ = std::clamp(kWalks * PictureBlocks(info), kMinWork, kMaxWork);
  progress_.progress_monitor = &ScanWatch::Monitor;
  info.progress = &progress_;
}

void ScanWatch::Monitor(j_common_ptr common) {
  if (!common->is_decompressor) return;
  const j_decompress_ptr info = reinterpret_cast<j_decompress_ptr>(common);
  ScanWatch* watch = reinterpret_cast<ScanWatch*>(info->progress);
  if (info->input_scan_number == watch->scan_) return;
  // A scan has begun (libjpeg has read its header and set it up, and walks it next): its work is
  // counted before it is done.
  watch->scan_ = info->input_scan_number;
  const std::uint64_t units = std::uint64_t{info->MCUs_per_row} * info->MCU_rows_in_scan;
  watch->work_ += units * static_cast<unsigned>(info->blocks_in_MCU);
  if (info->restart_interval) watch->work_ += (units + info->restart_interval - 1) / info->restart_interval * kRestartWork;
  if (watch->scan_ > kMaxScans || watch->work_ > watch->maxWork_) {
    watch->ended_ = true;
    (*common->err->error_exit)(common);
  }
}

}  // namespace imaging::jpeg_limits
