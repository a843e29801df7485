// Tests of the chooser's filter list reading and wildcard matching.
#include "tools/tgetfile/filter_list.h"

#include <gtest/gtest.h>

namespace {

// ParseFilterList is checked on zero-separated UTF-16 lists of description and pattern pairs:
// blanks are kept, and reading stops at the closing zero, a null list or a unit limit.
// MatchesFilter is checked on names against ';'-separated wildcard patterns: it ignores case and
// accepts '*' and '?', and an empty pattern matches every name.
TEST(ParseFilterList, ReadsThePairsOfTheProgramsLists) {
  // The DLL-first list as the program builds it: blanks inside texts are kept.
  const char16_t list[] = u"DLL 文件 (*.dll)   \0*.dll\0EXE (*.exe)\0*.exe\0";
  std::vector<FileFilter> filters = ParseFilterList(list);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].description, u"DLL 文件 (*.dll)   ");
  EXPECT_EQ(filters[0].pattern, u"*.dll");
  EXPECT_EQ(filters[1].description, u"EXE (*.exe)");
  EXPECT_EQ(filters[1].pattern, u"*.exe");
}

TEST(ParseFilterList, EdgeCases) {
  struct Row {
    const char* name;
    Text units;  // the list as stored, final zeros included
    std::size_t max_units;
    std::size_t pairs;
  };
  // Each list is built with an explicit unit count so its embedded zeros survive. In the cut row,
  // the limit of 12 units ends inside the second pattern "*.bbbbbbbb", which is never terminated,
  // so only A / *.a is kept. In the dropped row, B is followed straight by the closing zero and
  // has no pattern.
  const Row rows[] = {
      {"empty list", Text(u"\0", 1), kMaxFilterListUnits, 0},
      {"description without pattern dropped", Text(u"A\0*.a\0B\0\0", 9), kMaxFilterListUnits, 1},
      {"unterminated list cut at the limit", Text(u"A\0*.a\0B\0*.bbbbbbbb", 19), 12, 1},
      {"limit right after a pair", Text(u"A\0*.a\0", 6), 6, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseFilterList(row.units.c_str(), row.max_units).size(), row.pairs);
  }
  EXPECT_TRUE(ParseFilterList(nullptr).empty());
}

TEST(MatchesFilter, Table) {
  struct Row {
    Text name;
    Text pattern;
    bool matches;
  };
  // The whole name must be consumed, so "setup.exe.bak" fails "*.exe". '*' may match nothing, as
  // in ".exe", and blanks around each ';' part are trimmed. "abcabd" needs '*' to be retried after
  // the false start at "abc". Case folding also covers the upper-case ZIP pattern.
  const Row rows[] = {
      {u"setup.exe", u"*.exe", true},
      {u"SETUP.EXE", u"*.exe", true},
      {u"setup.exe.bak", u"*.exe", false},
      {u"setup.dll", u"*.exe", false},
      {u"exe", u"*.exe", false},
      {u".exe", u"*.exe", true},
      {u"a.dll", u"*.exe;*.dll", true},
      {u"a.dll", u"*.exe; *.dll ", true},
      {u"noext", u"*.*", true},
      {u"noext", u"*", true},
      {u"a1.txt", u"a?.txt", true},
      {u"a12.txt", u"a?.txt", false},
      {u"abcabd", u"*abd", true},
      {u"anything", u"", true},
      {u"文件.zip", u"*.ZIP", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToUtf8(row.name + u" / " + row.pattern));
    EXPECT_EQ(MatchesFilter(row.name, row.pattern), row.matches);
  }
}

}  // namespace
