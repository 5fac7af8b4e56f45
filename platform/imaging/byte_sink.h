#pragma once
// Where an encoder puts its bytes: a vector in memory, or a file written as the bytes come so a
// large picture's encoding is never held whole. Writers that go back to fill in what they learnt
// later (TIFF, JPEG 2000) write at a place.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/file_system.h"

namespace imaging::detail {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  bool WriteAt(std::uint64_t at, const void* data, std::size_t size) {
    if (!Put(at, data, size)) return false;
    if (at + size > size_) size_ = at + size;
    return true;
  }
  bool Append(const void* data, std::size_t size) { return WriteAt(size_, data, size); }
  // Cut, or grown with zeros.
  bool Resize(std::uint64_t size) {
    if (!Cut(size)) return false;
    size_ = size;
    return true;
  }
  // What the whole output will be, where the writer knows it.
  virtual void Reserve(std::uint64_t) {}
  std::uint64_t size() const { return size_; }

 protected:
  virtual bool Put(std::uint64_t at, const void* data, std::size_t size) = 0;
  virtual bool Cut(std::uint64_t size) = 0;

 private:
  std::uint64_t size_ = 0;
};

class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) { out_.clear(); }
  void Reserve(std::uint64_t size) override { out_.reserve(size); }

 private:
  bool Put(std::uint64_t at, const void* data, std::size_t size) override {
    if (at + size > out_.size()) out_.resize(at + size);
    if (size) std::memcpy(out_.data() + at, data, size);
    return true;
  }
  bool Cut(std::uint64_t size) override {
    out_.resize(size);
    return true;
  }
  std::vector<std::uint8_t>& out_;
};

class FileSink : public ByteSink {
 public:
  explicit FileSink(platform::ReplacingFile& file) : file_(file) {}

 private:
  bool Put(std::uint64_t at, const void* data, std::size_t size) override { return file_.WriteAt(at, data, size); }
  bool Cut(std::uint64_t size) override { return file_.Resize(size); }
  platform::ReplacingFile& file_;
};

}  // namespace imaging::detail
