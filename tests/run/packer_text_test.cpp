// The packer's options and parameter texts for every method and option, their split by the
// Windows rules, and a path with blanks reaching the real stand-in in one piece.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/main_dialog.h"
#include "platform/process.h"
#include "run/packer.h"
#include "tests/run/run_device.h"

namespace {

TEST(PackerTextTest, OptionsForEveryMethodAndIconSetting) {
  const struct {
    int method;
    bool icons;
    const char16_t* options;
  } cases[] = {
      {Fastest, true, u"-1"},
      {Fastest, false, u"-1 --compress-icons=0"},
      {Maximum, true, u"-9"},
      {Maximum, false, u"-9 --compress-icons=0"},
      {Decompress, true, u"-d"},
      {Decompress, false, u"-d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << ", icons " << c.icons);
    EXPECT_EQ(PackerOptions(c.method, c.icons), c.options);
  }
}

TEST(PackerTextTest, ParametersQuoteThePathAndSplitBackIntoOptionsAndPath) {
  const struct {
    const char16_t* options;
    const char16_t* path;
    const char16_t* parameters;
    std::vector<Text> arguments;
  } cases[] = {
      {u"-9 --compress-icons=0", u"\\My Documents\\a.exe", u"-9 --compress-icons=0 \"\\My Documents\\a.exe\"",
       {u"-9", u"--compress-icons=0", u"\\My Documents\\a.exe"}},
      {u"-1", u"\\Storage\\b.dll", u"-1 \"\\Storage\\b.dll\"", {u"-1", u"\\Storage\\b.dll"}},
      {u"-d", u"\\Storage Card\\my  app.exe", u"-d \"\\Storage Card\\my  app.exe\"",
       {u"-d", u"\\Storage Card\\my  app.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.parameters));
    const Text parameters = PackerParameters(c.options, c.path);
    EXPECT_EQ(parameters, c.parameters);
    EXPECT_EQ(SplitCommandLine(parameters), c.arguments);
  }
}

TEST(PackerTextTest, PackerPathIsInTheProgramFolder) {
  RunDevice device;
  EXPECT_EQ(PackerPath(), u"\\Program Files\\Kivano\\upx.exe");
}

TEST(PackerTextTest, RunPackerWithoutThePackerStartsNothing) {
  RunDevice device;
  const Text file = device.Write(u"\\Storage\\a.exe", PackableBytes(4000, 1));
  EXPECT_FALSE(RunPacker(file, u"-1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(device.Exists(kPackerSignalPath));
}

// The real stand-in, in real time: it packs the file named by a path with blanks and says so in
// its trace log.
TEST(PackerTextTest, PathWithBlanksArrivesInOnePieceAtThePacker) {
  RunDevice device;
  device.InstallPacker();
  const std::string original = PackableBytes(20000, 2);
  const Text file = device.Write(u"\\Storage Card\\My Programs\\big app.exe", original);
  ASSERT_TRUE(RunPacker(file, PackerOptions(Maximum, false)));
  // Its two lines: what it was asked, and what came of it.
  std::string trace;
  for (int i = 0; i < 200 && trace.find("\r\n") == trace.rfind("\r\n"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    trace = device.Read(kPackerSignalPath);
  }
  EXPECT_NE(trace.find("packing (-9) \\Storage Card\\My Programs\\big app.exe, icons not compressed"),
            std::string::npos)
      << trace;
  EXPECT_LT(device.Read(file).size(), original.size());
}

}  // namespace
