// The built upx.exe killed at every step of its rewrite through its fault hook: the file is always
// the untouched original or the whole new form (which unpacks to the original exactly), it keeps
// its permissions, and the next run clears what the killed one left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "tools/upx/packed_image.h"
#include "tools/upx/packer_job.h"
#include "upx_test_support.h"

namespace {

const char kFile[] = "\\My Documents\\a b.exe";

std::set<std::string> Names(const std::string& host_folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(host_folder))
    names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

TEST(PackerKilled, AtEveryStepLeavesTheOriginalOrTheWholeNewForm) {
  const Bytes elf = SampleElf();
  const Bytes packed = PackProgram(elf, PackLevel::Best).image;
  const struct {
    const char* name;
    const char* option;
    const Bytes& before;
    const Bytes& after;
  } cases[] = {{"packing", "-9", elf, packed}, {"unpacking", "-d", packed, elf}};
  for (const auto& c : cases) {
    for (unsigned step = 1; step <= static_cast<unsigned>(PackerStep::Released); ++step) {
      SCOPED_TRACE(std::string(c.name) + ", killed at step " + std::to_string(step));
      TempDevice device;
      const std::string host = device.Host(FromUtf8(kFile));
      WriteHostFile(host, c.before);
      chmod(host.c_str(), 0750);
      const std::string root = "KIVANO_ROOT=" + device.Root();
      const int status = RunToEnd({KIVANO_UPX_EXE, c.option, kFile},
                                  {root, "KIVANO_UPX_STOP_AT_STEP=" + std::to_string(step)});
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

      const bool renamed = step >= static_cast<unsigned>(PackerStep::Renamed);
      EXPECT_EQ(ReadHostFile(host), renamed ? c.after : c.before);
      struct stat st {};
      ASSERT_EQ(stat(host.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0750u);
      EXPECT_FALSE(device.Exists(kTraceLogPath)) << "no end signal from a packer that died";

      // The next run finishes the job (or refuses a finished one) and leaves no temporary file;
      // whatever happened, unpacking gives the original back byte for byte.
      const int again = RunToEnd({KIVANO_UPX_EXE, c.option, kFile}, {root});
      ASSERT_TRUE(WIFEXITED(again));
      EXPECT_EQ(WEXITSTATUS(again), renamed ? kPackerRefused : kPackerDone);
      EXPECT_EQ(ReadHostFile(host), c.after);
      EXPECT_EQ(Names(device.Host(u"\\My Documents")), std::set<std::string>{"a b.exe"});
      EXPECT_EQ(Names(device.Host(u"\\Temp")), std::set<std::string>{"wcetrace.log"});
      if (c.after == packed) {
        ASSERT_EQ(WEXITSTATUS(RunToEnd({KIVANO_UPX_EXE, "-d", kFile}, {root})), kPackerDone);
        EXPECT_EQ(ReadHostFile(host), elf);
      }
    }
  }
}
