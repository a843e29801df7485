// Texts: the formatter's conversions, case-insensitive compares and UTF-8 round trips.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/text.h"

TEST(Format, ConversionsTheProgramUses) {
  struct Case {
    const char16_t* format;
    std::initializer_list<FormatArg> args;
    const char16_t* expected;
  };
  // Each case's arguments are consumed in order by the conversions; in the UPX case three %d print
  // back to back with no separator, so 5, 3 and 2007 give "532007", then "_1".
  const Case cases[] = {
      {u"%d Bytes", {std::int32_t{1024}}, u"1024 Bytes"},
      {u"%d", {std::int32_t{-2147483647 - 1}}, u"-2147483648"},
      {u"%0.2lf KB", {1.005}, u"1.00 KB"},  // 1.005 is just below in binary
      {u"%0.2lf KB", {117.1875}, u"117.19 KB"},
      {u"%0.1lf秒", {11.5}, u"11.5秒"},
      {u"%0.1lf", {0.25}, u"0.2"},  // exact tie rounds to even, as printf does
      {u"%0.2lf%c", {45.2675, char16_t{u'%'}}, u"45.27%"},
      {u"%s\r\n%d) %s", {TextView(u"a"), std::int32_t{2}, TextView(u"\\x y")}, u"a\r\n2) \\x y"},
      {u"UPX_%d%d%d_%d", {std::int32_t{5}, std::int32_t{3}, std::int32_t{2007}, std::int32_t{1}}, u"UPX_532007_1"},
      {u"100%%", {}, u"100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.format));
    // SCOPED_TRACE labels any failure with the format as UTF-8, telling the cases apart.
    EXPECT_EQ(Format(c.format, c.args), c.expected);
  }
}

// A wrong argument type, too few or too many arguments, or an unknown conversion such as %x each
// throw std::invalid_argument instead of giving text.
TEST(Format, WrongArgumentsAreProgrammingErrors) {
  EXPECT_THROW(Format(u"%d", {TextView(u"x")}), std::invalid_argument);
  EXPECT_THROW(Format(u"%s %s", {TextView(u"x")}), std::invalid_argument);
  EXPECT_THROW(Format(u"%s", {TextView(u"x"), std::int32_t{1}}), std::invalid_argument);
  EXPECT_THROW(Format(u"%x", {std::int32_t{1}}), std::invalid_argument);
}

// Folding covers letters beyond ASCII such as Ä; a trailing space or different CJK characters keep
// texts unequal.
TEST(Text, CaseInsensitiveCompare) {
  EXPECT_TRUE(EqualNoCase(u"\\Program Files\\Kivano\\UPX.EXE", u"\\program files\\kivano\\upx.exe"));
  EXPECT_TRUE(EqualNoCase(u"DLL", u"dll"));
  EXPECT_TRUE(EqualNoCase(u"ÄÖ", u"äö"));
  EXPECT_FALSE(EqualNoCase(u"a.exe", u"a.exe "));
  EXPECT_FALSE(EqualNoCase(u"文件", u"文档"));
}

// Texts, empty or outside the basic plane, must come back unchanged; the byte 0xFF, invalid in
// UTF-8, decodes to U+FFFD.
TEST(Text, Utf8RoundTrip) {
  const Text texts[] = {u"", u"abc", u"压缩文件", u"\U0001F600 emoji", u"a\\b/c"};
  for (const Text& t : texts) EXPECT_EQ(FromUtf8(ToUtf8(t)), t);
  EXPECT_EQ(ToUtf8(u"文"), "\xE6\x96\x87");
  EXPECT_EQ(FromUtf8("\xFF"), u"\xFFFD");
}
