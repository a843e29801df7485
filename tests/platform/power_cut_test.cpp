// The power-cut model itself: a change it cannot know of (a write that puts the modification time
// back, a plain rename after the cut, another process's file) makes its images refused rather
// than wrong, and an inode number freed and taken again by a new file is not the old file.
#include "tests/support/power_cut.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "platform/host_ops.h"
#include "tests/support/temp_device.h"

namespace {

namespace fs = std::filesystem;

// Materialise's answer: empty for an image, else why it refused.
std::string TryImage(PowerCut& power, std::uint32_t seed) {
  std::string image = (fs::temp_directory_path() / "kivano-image-XXXXXX").string();
  if (mkdtemp(image.data()) == nullptr) return "no image folder";
  std::string refused;
  try {
    power.Materialise(image, seed);
  } catch (const std::logic_error& error) {
    refused = error.what();
  }
  fs::remove_all(image);
  return refused;
}

TEST(PowerCutModel, AChangeOutsideTheSeamIsRefused) {
  const struct {
    const char* name;
    std::size_t cut;
    std::function<void(const TempDevice&)> change;
    const char* said;
  } cases[] = {
      {"nothing outside", PowerCut::kNever, [](const TempDevice&) {}, ""},
      {"a write that puts the modification time back", PowerCut::kNever,
       [](const TempDevice& d) {
         struct stat before {};
         ASSERT_EQ(stat(d.Host(u"\\a.bin").c_str(), &before), 0);
         const int fd = open(d.Host(u"\\a.bin").c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, "NEW", 3, 0), 3);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
       },
       "changed outside the watched seam"},
      {"a plain rename after the cut", 0,
       [](const TempDevice& d) { fs::rename(d.Host(u"\\a.bin"), d.Host(u"\\b.bin")); },
       "the storage changed after the cut"},
      {"another process's new file, synced", PowerCut::kNever,
       [](const TempDevice& d) {
         const pid_t child = fork();
         if (child == 0) {
           const int fd = open(d.Host(u"\\theirs.bin").c_str(), O_WRONLY | O_CREAT, 0644);
           _exit(fd >= 0 && write(fd, "theirs", 6) == 6 && fsync(fd) == 0 ? 0 : 1);
         }
         int status = 0;
         ASSERT_EQ(waitpid(child, &status, 0), child);
         ASSERT_EQ(status, 0);
       },
       "outside the watched seam"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDevice device;
    device.Write(u"\\a.bin", "old bytes");
    PowerCut power(device.root(), c.cut);
    c.change(device);
    const std::string refused = TryImage(power, 0);
    if (*c.said == '\0') {
      EXPECT_EQ(refused, "");
    } else {
      EXPECT_NE(refused.find(c.said), std::string::npos) << refused;
    }
  }
}

// A synced file deleted and a new one made, unsynced, under the same inode number: no image may
// show the new name with the old file's bytes.
TEST(PowerCutModel, AReusedInodeNumberIsANewFile) {
  TempDevice device;
  device.Write(u"\\old.bin", "the old file's bytes");
  struct stat old {};
  ASSERT_EQ(stat(device.Host(u"\\old.bin").c_str(), &old), 0);
  PowerCut power(device.root(), PowerCut::kNever);
  const int folder = open(device.root().c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(HostUnlink(folder, "old.bin"), 0);
  // The file system hands the number out again soon; try a few names until it does.
  bool reused = false;
  for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
    const std::string name = "new" + std::to_string(attempt) + ".bin";
    const int fd = HostOpenAt(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    struct stat now {};
    ASSERT_EQ(fstat(fd, &now), 0);
    reused = now.st_ino == old.st_ino;
    if (reused) {
      ASSERT_EQ(HostWrite(fd, "new", 3), 3);
    }
    close(fd);
    if (reused) {
      for (std::uint32_t seed = 0; seed < 8; ++seed) {
        std::string image = (fs::temp_directory_path() / "kivano-image-XXXXXX").string();
        ASSERT_NE(mkdtemp(image.data()), nullptr);
        power.Materialise(image, seed);
        std::string bytes;
        if (FILE* f = std::fopen((image + "/" + name).c_str(), "rb")) {
          char buffer[64];
          bytes.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
          std::fclose(f);
        }
        fs::remove_all(image);
        EXPECT_NE(bytes, "the old file's bytes") << "seed " << seed;
      }
    } else {
      ASSERT_EQ(HostUnlink(folder, name.c_str()), 0);
    }
  }
  close(folder);
  if (!reused) GTEST_SKIP() << "the file system gave the number to no new file";
}

}  // namespace
