// A small library for the packed-library tests, holding what a library can hold that the loader or
// the C++ runtime touches: a constructor and a destructor, thread-local data, an exported object
// that a fixed-address program reads through a copy relocation, and frames an exception unwinds
// through.
#include <cstdio>
#include <stdexcept>
#include <string>

extern "C" {
__attribute__((visibility("default"))) int packme_table[4] = {11, 22, 33, 44};
}

namespace {

thread_local int tls_count = 5;

struct Announce {
  Announce() { std::printf("library constructor\n"); }
  ~Announce() { std::printf("library destructor\n"); }
} announce;

}  // namespace

__attribute__((destructor)) static void Goodbye() { std::printf("library destructor attribute\n"); }

extern "C" __attribute__((visibility("default"))) int packme_count() { return ++tls_count; }

extern "C" __attribute__((visibility("default"))) void packme_throw(int value) {
  if (value != 0) throw std::runtime_error("thrown in the library: " + std::to_string(value));
}

// Enough code to be worth packing: five hundred small exported functions, packme_mix100 to
// packme_mix599, each calling on through a pointer the compiler cannot see through.
namespace {
unsigned Chain(unsigned x) { return x; }
}  // namespace
unsigned (*volatile mix_next)(unsigned) = Chain;
#define KIVANO_STEP(n)                                                                             \
  extern "C" __attribute__((visibility("default"), noinline)) unsigned packme_mix##n(unsigned x) { \
    x ^= x << ((n) % 13 + 1);                                                                      \
    x *= 0x9E3779B1u + (n);                                                                        \
    return (x ^ (x >> ((n) % 7 + 3))) + mix_next(x);                                               \
  }
#define KIVANO_TEN(n)                                                                           \
  KIVANO_STEP(n##0) KIVANO_STEP(n##1) KIVANO_STEP(n##2) KIVANO_STEP(n##3) KIVANO_STEP(n##4) \
  KIVANO_STEP(n##5) KIVANO_STEP(n##6) KIVANO_STEP(n##7) KIVANO_STEP(n##8) KIVANO_STEP(n##9)
#define KIVANO_HUNDRED(n)                                                                  \
  KIVANO_TEN(n##0) KIVANO_TEN(n##1) KIVANO_TEN(n##2) KIVANO_TEN(n##3) KIVANO_TEN(n##4) \
  KIVANO_TEN(n##5) KIVANO_TEN(n##6) KIVANO_TEN(n##7) KIVANO_TEN(n##8) KIVANO_TEN(n##9)
KIVANO_HUNDRED(1) KIVANO_HUNDRED(2) KIVANO_HUNDRED(3) KIVANO_HUNDRED(4) KIVANO_HUNDRED(5)

// The callback's exception unwinds through this frame; the addition keeps it from being a tail call.
extern "C" __attribute__((visibility("default"), noinline)) int packme_call(int (*callback)(int), int value) {
  return callback(value) + 1;
}
