// A fixed-address program linked with the small library: it reads the library's table through a
// copy relocation, counts in thread-local data on two threads and catches exceptions thrown in and
// through the library. Exits with 3, so that a status passed through is told from a plain 0.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

extern "C" int packme_table[4];
extern "C" int packme_count();
extern "C" void packme_throw(int value);
extern "C" int packme_call(int (*callback)(int), int value);
extern "C" unsigned packme_mix100(unsigned x);
extern "C" unsigned packme_mix599(unsigned x);

namespace {

int Thrower(int value) { throw std::runtime_error("thrown through the library: " + std::to_string(value)); }

}  // namespace

int main() {
  std::printf("table %d %d %d %d\n", packme_table[0], packme_table[1], packme_table[2], packme_table[3]);
  const int first = packme_count();
  const int second = packme_count();
  std::printf("count %d %d\n", first, second);
  std::printf("mix %u %u\n", packme_mix100(12345), packme_mix599(678));
  std::thread other([] { std::printf("other thread count %d\n", packme_count()); });
  other.join();
  try {
    packme_throw(7);
  } catch (const std::exception& e) {
    std::printf("caught: %s\n", e.what());
  }
  try {
    packme_call(Thrower, 3);
  } catch (const std::exception& e) {
    std::printf("caught: %s\n", e.what());
  }
  std::fflush(stdout);
  return 3;
}
