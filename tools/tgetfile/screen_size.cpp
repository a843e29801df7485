// Reading the emulated screen's size for the chooser kit.
#include "tools/tgetfile/screen_size.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

bool ReadSide(const char* first, const char* last, int& side) {
  auto [end, error] = std::from_chars(first, last, side);
  return error == std::errc() && end == last && side >= 64 && side <= 4096;
}

}  // namespace

ScreenSize ParseScreenSize(const char* value) {
  ScreenSize size;
  if (value == nullptr) return size;
  const char* end = value + std::strlen(value);
  const char* cross = std::strchr(value, 'x');
  ScreenSize read;
  if (cross != nullptr && ReadSide(value, cross, read.width) &&
      ReadSide(cross + 1, end, read.height)) {
    size = read;
  }
  return size;
}

ScreenSize ScreenFromEnvironment() { return ParseScreenSize(std::getenv("KIVANO_SCREEN")); }
