/*
 * Calls a function whose argument count is known only at run time: a table holds one caller for
 * each count from 0 to 32, and the count picks the one with that many word parameters.
 */
#include "perisvc/handlers/vendor_call.h"

#include <array>
#include <utility>

namespace {

using W = VendorWord;

// The comma expression in decltype repeats the word type once per index, so three indexes give int
// (*)(W, W, W).
template <size_t... I>
int CallWith(void* fn, const W* a, std::index_sequence<I...>) {
  using Fn = int (*)(decltype(I, W{})...);
  return reinterpret_cast<Fn>(fn)(a[I]...);
}

template <size_t N>
int CallN(void* fn, const W* a) {
  return CallWith(fn, a, std::make_index_sequence<N>{});
}

template <size_t... N>
constexpr auto MakeTable(std::index_sequence<N...>) {
  return std::array<int (*)(void*, const W*), sizeof...(N)>{&CallN<N>...};
}

}  // namespace

int CallVendorFunction(void* fn, const VendorWord* args, size_t count) {
  static constexpr auto kTable = MakeTable(std::make_index_sequence<kMaxVendorArgs + 1>{});
  // Index 32 is the table's last; a larger count answers -1 without a call.
  if (count > kMaxVendorArgs) return -1;
  return kTable[count](fn, args);
}
