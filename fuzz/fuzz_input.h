#pragma once
// Takes typed values off the front of a fuzzer's input. Past its end every
// value reads as zero, so a harness never runs out of input mid-step.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavrel::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }

  std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }

  // sizeof(T) bytes as they lie, zero-padded at the end of the input.
  template <class T>
  T raw() {
    unsigned char buf[sizeof(T)] = {};
    const std::size_t n = std::min(sizeof(T), size_ - std::min(pos_, size_));
    if (n > 0) std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    T value;
    std::memcpy(&value, buf, sizeof(T));
    return value;
  }

  // Up to `n` bytes.
  std::string_view bytes(std::size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    const std::string_view out(reinterpret_cast<const char*>(data_) + pos_, n);
    pos_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace tavrel::fuzz
