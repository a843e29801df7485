// Starting programs: the Windows command-line rules, and that no shell ever sees the text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "tests/support/temp_device.h"

TEST(SplitCommandLine, WindowsRules) {
  struct Case {
    const char16_t* text;
    std::vector<Text> args;
  };
  const Case cases[] = {
      {u"-9 --compress-icons=0 \"\\My Documents\\a.exe\"", {u"-9", u"--compress-icons=0", u"\\My Documents\\a.exe"}},
      {u"-d \"\\Storage Card\\x y\\b.dll\"", {u"-d", u"\\Storage Card\\x y\\b.dll"}},
      {u"  a\t\tb  ", {u"a", u"b"}},
      {u"", {}},
      {u"a\\b \\\\c", {u"a\\b", u"\\\\c"}},            // backslashes not before a quote are literal
      {u"\"a\\\\\" b", {u"a\\", u"b"}},                  // 2n backslashes + quote: n, quote groups
      {u"\"a\\\"b\"", {u"a\"b"}},                        // 2n+1: n and a literal quote
      {u"\"a\"\"b\"", {u"a\"b"}},                        // "" inside a group
      {u"x\"y z\"w", {u"xy zw"}},
      {u"\"\"", {u""}},
      {u"-1 \"\\a$(touch x).exe\"", {u"-1", u"\\a$(touch x).exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    EXPECT_EQ(SplitCommandLine(c.text), c.args);
  }
}

TEST(StartProgram, ArgumentsArriveWithoutAShell) {
  TempDevice device;
  // The started program writes each argument it receives on a line of its own.
  const std::string out = device.Host(u"\\bin\\args.out");
  const Text program = device.Write(
      u"\\bin\\args", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\n");
  chmod(device.Host(program).c_str(), 0755);
  ASSERT_TRUE(StartProgram(program, u"-9 \"\\My Documents\\a b.exe\" $(touch${IFS}pwned) ;rm"));
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "-9\n\\My Documents\\a b.exe\n$(touch${IFS}pwned)\n;rm\n");
  EXPECT_FALSE(std::filesystem::exists(device.root() + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists(device.Host(u"\\bin\\pwned")));
}

TEST(StartProgram, MissingProgram) {
  TempDevice device;
  EXPECT_FALSE(StartProgram(u"\\none.exe", u"-1"));
  EXPECT_FALSE(StartProgram(u"\\..\\bin\\sh", u"-c true"));
}
