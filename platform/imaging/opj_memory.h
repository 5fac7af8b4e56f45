#pragma once
// OpenJPEG reading from bytes in memory that the caller keeps alive, for every reader of JPEG 2000
// here (the kit's, facematch's, the measure's tests and bench).
//
//   imaging::OpjMemory memory{bytes};
//   opj_stream_t* stream = imaging::OpenOpjMemoryStream(memory);   // opj_stream_destroy when done
#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace imaging {

struct OpjMemory {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

namespace opj_memory_detail {

inline OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  if (m->at >= m->bytes.size()) return static_cast<OPJ_SIZE_T>(-1);  // the end
  const std::size_t n = std::min<std::size_t>(count, m->bytes.size() - m->at);
  std::memcpy(buffer, m->bytes.data() + m->at, n);
  m->at += n;
  return n;
}

inline OPJ_OFF_T Skip(OPJ_OFF_T count, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  if (count < 0) {
    const OPJ_OFF_T back = std::min<OPJ_OFF_T>(-count, static_cast<OPJ_OFF_T>(m->at));
    m->at -= static_cast<std::size_t>(back);
    return -back;
  }
  const OPJ_OFF_T ahead = std::min<OPJ_OFF_T>(count, static_cast<OPJ_OFF_T>(m->bytes.size() - m->at));
  m->at += static_cast<std::size_t>(ahead);
  return ahead;
}

inline OPJ_BOOL Seek(OPJ_OFF_T offset, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > m->bytes.size()) return OPJ_FALSE;
  m->at = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

}  // namespace opj_memory_detail

// A reading stream over memory, or null when OpenJPEG has no memory for one.
inline opj_stream_t* OpenOpjMemoryStream(OpjMemory& memory) {
  opj_stream_t* stream = opj_stream_default_create(OPJ_TRUE);
  if (!stream) return nullptr;
  opj_stream_set_user_data(stream, &memory, nullptr);
  opj_stream_set_user_data_length(stream, memory.bytes.size());
  opj_stream_set_read_function(stream, &opj_memory_detail::Read);
  opj_stream_set_skip_function(stream, &opj_memory_detail::Skip);
  opj_stream_set_seek_function(stream, &opj_memory_detail::Seek);
  return stream;
}

}  // namespace imaging
