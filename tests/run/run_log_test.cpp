// The run log and the summary box, text for text and byte for byte, and the locale's date and
// time texts they print.
#include <gtest/gtest.h>

#include "app/main_dialog.h"
#include "run/run_log.h"
#include "tests/run/run_device.h"

namespace {

Text Blanks(std::size_t n) { return Text(n, u' '); }

// Joins with CRLF and no trailing break; comparing the element's address with begin() finds the
// first line.
Text Lines(std::initializer_list<Text> lines) {
  Text text;
  for (const Text& line : lines) {
    if (&line != lines.begin()) text += u"\r\n";
    text += line;
  }
  return text;
}

// The worked example: maximum method, two changed rows, 11.5 s waited.
RunFigures WorkedExample() {
  RunFigures figures;
  figures.method = Maximum;
  // Sizes in KB divide by 1024: 120000 gives 117.1875, printed 117.19; 54321/120000 is 45.27%.
  figures.rows = {{u"foo.exe", u"\\Program Files\\Foo\\foo.exe", 120000, 54321},
                  {u"bar.dll", u"\\Storage Card\\bar.dll", 51200, 20480}};
  // Totals are the row sums, 120000 + 51200 and 54321 + 20480; 74801/171200 prints as the 43.69%
  // Net Ratio.
  figures.total_before = 171200;
  figures.total_after = 74801;
  figures.elapsed_seconds = 11500 * 0.001;
  return figures;
}

TEST(RunLogTest, WorkedExampleIsWrittenByteForByte) {
  // UTC puts kMarch5th2007 at 14:05:09 local time; en_US gives the month-first date and 12-hour
  // time.
  ScopedLocale locale("UTC", "en_US.UTF-8");
  // The device gives \Temp\log.txt a place in its temporary root for CreateRunLog and Read.
  RunDevice device;
  const Text text = RunLogText(WorkedExample(), FormatLogDate(kMarch5th2007), FormatLogTime(kMarch5th2007));
  CFile log;
  ASSERT_TRUE(CreateRunLog(log, u"\\Temp\\log.txt"));
  FinishRunLog(log, text);

  const Text expected = Lines({
      u"Date: 3/5/2007",
      u"Time: 2:05:09 PM",
      u"Method: Maximum Compression",
      u"",
      u"Files 压缩成功:" + Blanks(19),
      u"1) \\Program Files\\Foo\\foo.exe",
      u"2) \\Storage Card\\bar.dll",
      u"",
      u"压缩" + Blanks(10) + u"结果:" + Blanks(5),
      u"1) foo.exe:",
      u"117.19 KB -> 53.05 KB (45.27%)",
      u"",
      u"2) bar.dll:",
      u"50.00 KB -> 20.00 KB (40.00%)",
      u"",
      u"总用时: 11.5秒" + Blanks(13),
      u"总文件大小 (原始):" + Blanks(13) + u"167.19 KB",
      u"总文件大小 (最终):" + Blanks(13) + u"73.05 KB",
      u"Net Ratio: 43.69%",
  });
  EXPECT_EQ(text, expected);
  // The file holds the same text as UTF-16LE after the FF FE byte-order mark.
  EXPECT_EQ(device.Read(u"\\Temp\\log.txt"), "\xFF\xFE" + Utf16Le(expected));
}

TEST(RunLogTest, DecompressionHasNoRatios) {
  RunFigures figures = WorkedExample();
  figures.method = Decompress;
  // Swapping before and after makes each row grow, as a decompression does; the log then shows no
  // percentages and no Net Ratio line.
  for (RunRow& row : figures.rows) std::swap(row.before, row.after);
  std::swap(figures.total_before, figures.total_after);
  EXPECT_EQ(RunLogText(figures, u"3/5/2007", u"2:05:09 PM"),
            Lines({
                u"Date: 3/5/2007",
                u"Time: 2:05:09 PM",
                u"Method: Decompression",
                u"",
                u"Files de压缩成功:" + Blanks(19),
                u"1) \\Program Files\\Foo\\foo.exe",
                u"2) \\Storage Card\\bar.dll",
                u"",
                u"Decompression 结果:" + Blanks(5),
                u"1) foo.exe:",
                u"53.05 KB -> 117.19 KB",
                u"",
                u"2) bar.dll:",
                u"20.00 KB -> 50.00 KB",
                u"",
                u"总用时: 11.5秒" + Blanks(13),
                u"总文件大小 (原始):" + Blanks(13) + u"73.05 KB",
                u"总文件大小 (最终):" + Blanks(13) + u"167.19 KB",
            }));
}

TEST(RunLogTest, UnchangedRowZeroLeavesAnEmptyLineBeforeEntryOne) {
  RunFigures figures;
  figures.method = Fastest;
  // Only small.exe counts as changed: same.exe has equal sizes and the zero-size rows are left
  // out, yet the unchanged first row still leaves an empty line before entry 1 in the results.
  // Sizes under 1024 print in Bytes.
  figures.rows = {{u"same.exe", u"\\S\\same.exe", 512, 512},
                  {u"small.exe", u"\\S\\small.exe", 1000, 512},
                  {u"gone.exe", u"\\S\\gone.exe", 0, 0},
                  {u"busy.exe", u"\\S\\busy.exe", 0, 300}};
  // Totals include unchanged rows: 512 + 1000 = 1512 (1.48 KB) and 512 + 512 + 300 = 1324 (1.29
  // KB), which is 87.57% of the original.
  figures.total_before = 1512;
  figures.total_after = 1324;
  figures.elapsed_seconds = 2000 * 0.001;
  EXPECT_EQ(RunLogText(figures, u"d", u"t"),
            Lines({
                u"Date: d",
                u"Time: t",
                u"Method: Fastest Compression",
                u"",
                u"Files 压缩成功:" + Blanks(19),
                u"1) \\S\\small.exe",
                u"",
                u"压缩" + Blanks(10) + u"结果:" + Blanks(5),
                u"",
                u"1) small.exe:",
                u"1000 Bytes -> 512 Bytes (51.20%)",
                u"",
                u"总用时: 2.0秒" + Blanks(13),
                u"总文件大小 (原始):" + Blanks(13) + u"1.48 KB",
                u"总文件大小 (最终):" + Blanks(13) + u"1.29 KB",
                u"Net Ratio: 87.57%",
            }));
}

TEST(RunLogTest, ChangedRowsNeedBothSizesAndADifference) {
  const struct {
    std::int32_t before, after;
    bool changed;
  } cases[] = {{100, 50, true}, {50, 100, true}, {100, 100, false}, {0, 100, false}, {100, 0, false}, {-1, 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
    EXPECT_EQ(IsChangedRow(c.before, c.after), c.changed);
  }
}

TEST(RunLogTest, SummaryBoxText) {
  const struct {
    std::int32_t before, after, waited_ms;
    Text text;
  } cases[] = {
      {171200, 74801, 11500,
       u"总文件大小 (原始):" + Blanks(12) + u"\n167.19 KB\n\n总文件大小 (最终):" + Blanks(12) +
           u"\n73.05 KB\n\n总用时: 11.5秒" + Blanks(13)},
      {512, 0, 500,
       u"总文件大小 (原始):" + Blanks(12) + u"\n512 Bytes\n\n总文件大小 (最终):" + Blanks(12) +
           u"\n\n\n总用时: 0.5秒" + Blanks(13)},
  };
  // The box uses bare \n and twelve blanks after the size labels, one fewer than the log; an after
  // size of 0 prints nothing, leaving an empty line, and 512 bytes print as Bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waited_ms);
    EXPECT_EQ(SummaryText(c.before, c.after, c.waited_ms * 0.001), c.text);
  }
}

// LC_ALL wins when it is non-empty, even as C; an empty LC_ALL falls through to LC_TIME, then
// LANG; C, POSIX, nothing set and an unknown locale all give the US form.
TEST(RunLogTest, DateAndTimeFollowTheUsersLocale) {
  const struct {
    const char* lc_all;
    const char* lc_time;
    const char* lang;
    const char16_t* date;
    const char16_t* time;
  } cases[] = {
      {"en_US.UTF-8", nullptr, nullptr, u"3/5/2007", u"2:05:09 PM"},
      {"C", "de_DE.UTF-8", nullptr, u"3/5/2007", u"2:05:09 PM"},
      {"POSIX", nullptr, nullptr, u"3/5/2007", u"2:05:09 PM"},
      {nullptr, nullptr, nullptr, u"3/5/2007", u"2:05:09 PM"},
      {"", "de_DE.UTF-8", "fr_FR", u"05.03.2007", u"14:05:09"},
      {nullptr, nullptr, "fr_FR.UTF-8@euro", u"05/03/2007", u"14:05:09"},
      {nullptr, nullptr, "en_GB.UTF-8", u"05/03/2007", u"14:05:09"},
      {nullptr, nullptr, "ja_JP.UTF-8", u"2007/03/05", u"14:05:09"},
      {nullptr, nullptr, "fi_FI.UTF-8", u"5.3.2007", u"14.05.09"},
      {nullptr, nullptr, "ko_KR.UTF-8", u"2007. 3. 5.", u"오후 2:05:09"},
      {nullptr, nullptr, "en_AU.UTF-8", u"5/3/2007", u"2:05:09 PM"},
      {nullptr, nullptr, "xx_YY.UTF-8", u"3/5/2007", u"2:05:09 PM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_time ? c.lc_time : "-") << " "
                                    << (c.lang ? c.lang : "-"));
    // LC_ALL, LC_TIME and LANG are unset here; the guards below then set only what the case names,
    // and all of them restore in reverse order at the end of each pass.
    ScopedLocale locale("UTC", std::nullopt);
    ScopedEnv lc_all("LC_ALL", c.lc_all ? std::optional<std::string>(c.lc_all) : std::nullopt);
    ScopedEnv lc_time("LC_TIME", c.lc_time ? std::optional<std::string>(c.lc_time) : std::nullopt);
    ScopedEnv lang("LANG", c.lang ? std::optional<std::string>(c.lang) : std::nullopt);
    EXPECT_EQ(FormatLogDate(kMarch5th2007), c.date);
    EXPECT_EQ(FormatLogTime(kMarch5th2007), c.time);
  }
}

TEST(RunLogTest, DateAndTimeAreLocal) {
  // JST-9 is nine hours ahead of UTC, so 14:05:09 becomes 23:05:09: 11:05:09 PM on the same date.
  ScopedLocale locale("JST-9", "en_US.UTF-8");
  EXPECT_EQ(FormatLogDate(kMarch5th2007), u"3/5/2007");
  EXPECT_EQ(FormatLogTime(kMarch5th2007), u"11:05:09 PM");
  ScopedEnv tz("TZ", "EST5");
  // ScopedEnv does not call tzset, so without this the C library would keep the JST-9 zone.
  tzset();
  // Fifteen hours earlier is 23:05:09 UTC on the previous day; five hours behind that is 18:05:09,
  // so the time prints as 6:05:09 PM and the date as the day before.
  EXPECT_EQ(FormatLogTime(kMarch5th2007 - 15 * 3600), u"6:05:09 PM");
  EXPECT_EQ(FormatLogDate(kMarch5th2007 - 15 * 3600), u"3/4/2007");
}

TEST(RunLogTest, AmAndPmAreCapitalised) {
  // A capitalised Am or Pm is fully capitalised wherever it stands, while an all-lowercase am is
  // left alone.
  EXPECT_EQ(UpperAmPm(u"2:05:09 Pm"), u"2:05:09 PM");
  EXPECT_EQ(UpperAmPm(u"Am 9:00:00"), u"AM 9:00:00");
  EXPECT_EQ(UpperAmPm(u"9:00:00 am"), u"9:00:00 am");
}

}  // namespace
