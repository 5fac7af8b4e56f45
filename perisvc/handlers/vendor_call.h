#pragma once
// Calling vendor library functions. They take only 32-bit integers and
// pointers and return a 32-bit integer.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/shared_library.h"

using platform::ModuleHandle;

template <typename Signature>
class VendorFunction;

// A function bound by its exported name; false when the library lacks it.
template <typename R, typename... Args>
class VendorFunction<R(Args...)> {
  static_assert(((std::is_same_v<Args, int> || std::is_pointer_v<Args>)&&...),
                "vendor functions take 32-bit integers and pointers only");

 public:
  VendorFunction(ModuleHandle module, const char* name)
      : fn_(reinterpret_cast<R (*)(Args...)>(platform::FindSymbol(module, name))) {}
  explicit operator bool() const { return fn_ != nullptr; }
  R operator()(Args... args) const { return fn_(args...); }

 private:
  R (*fn_)(Args...);
};

// One argument word: a 32-bit integer or a pointer.
using VendorWord = uintptr_t;
inline VendorWord IntWord(int v) { return static_cast<VendorWord>(static_cast<intptr_t>(v)); }
template <typename T>
inline VendorWord PtrWord(T* p) {
  return reinterpret_cast<VendorWord>(p);
}

constexpr size_t kMaxVendorArgs = 32;

// Calls fn with count argument words. Every argument of these functions is an
// integer-class value passed in a register or a stack word of its own, so an
// int argument receives the low 32 bits of its word.
int CallVendorFunction(void* fn, const VendorWord* args, size_t count);
