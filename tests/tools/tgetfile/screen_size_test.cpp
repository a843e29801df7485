// Tests of reading the emulated screen size for the chooser.
#include "tools/tgetfile/screen_size.h"

#include <gtest/gtest.h>

namespace {

// ParseScreenSize takes only a bare WIDTHxHEIGHT with a lowercase x and no sign, blank or extra
// part. Both numbers must lie within 64..4096, so 63 and 4097 fail. Anything else, unset included,
// gives 176x220.
TEST(ParseScreenSize, Table) {
  struct Row {
    const char* value;
    int width, height;
  };
  const Row rows[] = {
      {nullptr, 176, 220},  {"", 176, 220},         {"240x320", 240, 320},  {"64x4096", 64, 4096},
      {"63x320", 176, 220}, {"240x4097", 176, 220}, {"240X320", 176, 220},  {"240x320x1", 176, 220},
      {"x320", 176, 220},   {"240x", 176, 220},     {"-240x320", 176, 220}, {" 240x320", 176, 220},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value != nullptr ? row.value : "(unset)");
    ScreenSize size = ParseScreenSize(row.value);
    EXPECT_EQ(size.width, row.width);
    EXPECT_EQ(size.height, row.height);
  }
}

}  // namespace
