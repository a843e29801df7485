// The process-wide values start afresh at every start of the program: checked in a fresh
// process (this test program started again for this test alone), whatever this one changed.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "app/about_box.h"
#include "app/file_chooser.h"
#include "app/main_dialog.h"
#include "run/backup.h"

extern char** environ;

namespace {

constexpr char kChild[] = "KIVANO_START_VALUES_CHILD";

TEST(ProcessWideValues, StartAfreshInEveryProcess) {
  if (std::getenv(kChild)) {
    EXPECT_EQ(g_hMainWnd, nullptr);
    EXPECT_EQ(g_strOpenFolder, u"\\");
    EXPECT_EQ(g_strLastExt, u"exe");
    EXPECT_EQ(g_strBackupFolder, u"\\");
    EXPECT_EQ(g_nBackupCount, 1);
    EXPECT_EQ(g_strVersion, u"0.1.1");
    return;
  }
  // What a session of this process leaves behind must not reach the next one.
  g_strOpenFolder = u"\\Storage\\";
  g_strLastExt = u"dll";
  g_strBackupFolder = u"\\My Documents\\";
  g_nBackupCount = 7;

  setenv(kChild, "1", 1);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=ProcessWideValues.StartAfreshInEveryProcess";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
  unsetenv(kChild);
  g_strOpenFolder = u"\\";
  g_strLastExt = u"exe";
  g_strBackupFolder = u"\\";
  g_nBackupCount = 1;
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fresh process saw other start values";
}

}  // namespace
