// The packer stand-in's command line: the arguments the program hands over, split or whole, and
// the ones it refuses.
#include <gtest/gtest.h>

#include "tools/upx/packer_args.h"

namespace {

// ParsePackerArgs is fed argument lists in each form the program may send: split into elements, or
// as one whole parameter text. The whole text is broken at blanks and tabs, with double quotes
// keeping a path with a blank together, while a lone path element is kept as it is. Each row
// checks the parsed action, level, icon flag and path. A later level option overrides an earlier
// one, and options may follow the file.
TEST(PackerArgs, ReadsEveryFormTheProgramSends) {
  const struct {
    const char* name;
    std::vector<Text> arguments;
    PackerAction action;
    PackLevel level;
    bool compress_icons;
    Text path;
  } cases[] = {
      {"fast", {u"-1", u"\\Storage\\a.exe"}, PackerAction::Compress, PackLevel::Fast, true, u"\\Storage\\a.exe"},
      {"best, icons off", {u"-9", u"--compress-icons=0", u"\\My Documents\\a b.exe"}, PackerAction::Compress,
       PackLevel::Best, false, u"\\My Documents\\a b.exe"},
      {"decompress", {u"-d", u"\\a.dll"}, PackerAction::Decompress, PackLevel::Fast, true, u"\\a.dll"},
      {"file before the options", {u"\\a.exe", u"-9"}, PackerAction::Compress, PackLevel::Best, true, u"\\a.exe"},
      {"last level counts", {u"-9", u"-1", u"\\a.exe"}, PackerAction::Compress, PackLevel::Fast, true, u"\\a.exe"},
      {"no option: fast", {u"\\a.exe"}, PackerAction::Compress, PackLevel::Fast, true, u"\\a.exe"},
      {"whole parameter text", {u"-9 --compress-icons=0 \"\\My Documents\\a b.exe\""}, PackerAction::Compress,
       PackLevel::Best, false, u"\\My Documents\\a b.exe"},
      {"whole text, tab", {u"-d\t\"\\x y\\a.exe\""}, PackerAction::Decompress, PackLevel::Fast, true, u"\\x y\\a.exe"},
      {"a lone path with a blank stays whole", {u"\\My Documents\\a b.exe"}, PackerAction::Compress,
       PackLevel::Fast, true, u"\\My Documents\\a b.exe"},
  };
  // Each parse returns a variant. A std::string alternative is a refusal message, and it is
  // printed if a valid row is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = ParsePackerArgs(c.arguments);
    const auto* args = std::get_if<PackerArgs>(&parsed);
    ASSERT_NE(args, nullptr) << std::get<std::string>(parsed);
    EXPECT_EQ(args->action, c.action);
    // The level is compared only for Compress; Decompress rows carry Fast just to fill the field.
    if (c.action == PackerAction::Compress) {
      EXPECT_EQ(args->level, c.level);
    }
    EXPECT_EQ(args->compress_icons, c.compress_icons);
    EXPECT_EQ(args->path, c.path);
  }
}

// Refusals come back as the string alternative and must match word for word. Only
// "--compress-icons=0" is accepted, so "=1" counts as unknown. A path split at its blank reads as
// two files and is refused rather than joined.
TEST(PackerArgs, RefusesWhatItCannotDoWithAMessage) {
  const struct {
    const char* name;
    std::vector<Text> arguments;
    const char* message;
  } cases[] = {
      {"nothing", {}, "no file given"},
      {"options only", {u"-9", u"--compress-icons=0"}, "no file given"},
      {"unknown option", {u"-5", u"\\a.exe"}, "unknown option -5"},
      {"icons with another value", {u"--compress-icons=1", u"\\a.exe"}, "unknown option --compress-icons=1"},
      {"two files", {u"\\a.exe", u"\\b.exe"}, "one file at a time"},
      {"a path split at its blank", {u"-1", u"\\My", u"Documents\\a.exe"}, "one file at a time"},
      {"decompress with a level", {u"-d", u"-9", u"\\a.exe"}, "-d cannot be combined with -1 or -9"},
      {"whole text without a file", {u"-9 --compress-icons=0"}, "no file given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = ParsePackerArgs(c.arguments);
    const auto* message = std::get_if<std::string>(&parsed);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(*message, c.message);
  }
}

}  // namespace
