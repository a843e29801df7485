// Test side of the scripted chooser kit (tests/tools/fake_tgetfile): writing its answer script,
// installing it on a test device and reading back the requests it recorded. The fake itself is
// a separate library; nothing here shows a window.
//
// The fake is built as ${build}/fake_tgetfile/tgetfile.dll (FakeChooserLibraryPath()). Copy it
// where the program looks for the kit (InstallFakeChooser), e.g. the test device's \Windows.
// It reads two environment variables at every call:
//
//   KIVANO_FAKE_CHOOSER_SCRIPT  a UTF-8 text file, one answer per line, taken in call order
//                               (blank lines and lines starting with '#' are skipped):
//                                 cancel          return 0, buffer untouched
//                                 ok <path>       write <path> (UTF-8, the rest of the line) with
//                                                 its zero into the file buffer, return 1; when
//                                                 it does not fit in fileSize characters, return
//                                                 0 and leave the buffer untouched, as the real
//                                                 kit does
//                                 ret <n>         return n, buffer untouched
//                               Any other line, a missing script and calls past its end: 0.
//   KIVANO_FAKE_CHOOSER_LOG     a file the fake appends one line to per call; the number of
//                               lines already there is the number of the call, which picks the
//                               script line (the library keeps no state: it is unloaded after
//                               every call). Without it every call takes the first answer.
//
// Each log line is one JSON object, keys in this order, addresses as unsigned decimal numbers,
// texts as JSON strings holding exactly the UTF-16 units handed in (UTF-8, with \uXXXX for lone
// surrogates and control characters), null for a null text pointer:
//   mode, structSize, hasOwner (true/false), owner, instance,
//   filter (array of every text of the list up to its closing extra zero: description, pattern,
//   ...; null for no list), filterUnits (units of the list with both final zeros, 0 for none),
//   customFilter, customFilterSize, filterIndex,
//   file (the buffer's text at entry), fileTrailing (non-zero units after that text's zero
//   within fileSize: 0 for a buffer otherwise all zero), fileSize, fileTitle, fileTitleSize,
//   initialDir, title, flags, fileOffset, extensionOffset, defaultExt, custData, hook,
//   templateName, answer (the script line used), result (what tGetFile returned).
// A call with a null request logs {"mode":m,"request":null,"answer":...,"result":...}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

struct FakeChooserCall {
  bool nullRequest = false;
  int mode = -1;
  std::uint32_t structSize = 0;
  bool hasOwner = false;
  std::uint64_t owner = 0;
  std::uint64_t instance = 0;
  std::optional<std::vector<Text>> filter;  // description, pattern, description, pattern, ...
  std::uint64_t filterUnits = 0;
  std::uint64_t customFilter = 0;
  std::uint32_t customFilterSize = 0;
  std::uint32_t filterIndex = 0;
  std::optional<Text> file;
  std::uint64_t fileTrailing = 0;
  std::uint32_t fileSize = 0;
  std::uint64_t fileTitle = 0;
  std::uint32_t fileTitleSize = 0;
  std::optional<Text> initialDir;
  std::optional<Text> title;
  std::uint32_t flags = 0;
  std::uint16_t fileOffset = 0;
  std::uint16_t extensionOffset = 0;
  std::optional<Text> defaultExt;
  std::int64_t custData = 0;
  std::uint64_t hook = 0;
  std::optional<Text> templateName;
  Text answer;
  int result = 0;
};

// Script lines.
inline const std::string kFakeChooserCancel = "cancel";
std::string FakeChooserOk(TextView device_path);
std::string FakeChooserReturn(int value);

// The built fake, a host path.
std::string FakeChooserLibraryPath();
// Copies the fake into a host folder as tgetfile.dll (the folder is created when missing).
bool InstallFakeChooser(const std::string& host_folder);

// Writes the script, one answer per line. False when the file cannot be written or an answer
// is empty, starts with '#' or holds a line break (it would shift every later answer).
bool WriteFakeChooserScript(const std::string& script_path,
                            const std::vector<std::string>& answers);
// Every call recorded so far, in order; no file gives none. Throws std::runtime_error naming the
// line for a line that is not a record.
std::vector<FakeChooserCall> ReadFakeChooserLog(const std::string& log_path);
FakeChooserCall ParseFakeChooserRecord(const std::string& line);

// Points the fake at a script and an empty log in `work_folder` (host path) for as long as it
// lives, then puts both environment variables back as they were.
class ScopedFakeChooser {
 public:
  ScopedFakeChooser(const std::string& work_folder, const std::vector<std::string>& answers);
  ~ScopedFakeChooser();
  ScopedFakeChooser(const ScopedFakeChooser&) = delete;
  ScopedFakeChooser& operator=(const ScopedFakeChooser&) = delete;

  // Adds answers after those already in the script.
  void AddAnswers(const std::vector<std::string>& answers);
  std::vector<FakeChooserCall> Calls() const;
  const std::string& ScriptPath() const { return script_; }
  const std::string& LogPath() const { return log_; }

 private:
  std::string script_;
  std::string log_;
  std::vector<std::string> answers_;
  std::optional<std::string> old_script_;
  std::optional<std::string> old_log_;
};
