// The two waits of the packer protocol in virtual time: the end signal's schedule and limit, and
// the release of the packed file with its 100 ms steps and 60 s limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/cfile.h"
#include "platform/file.h"
#include "run/packer.h"
#include "tests/run/run_device.h"

namespace {

// Each test gets a fresh device and a VirtualClock; the waits sleep through that clock, so they
// cost no real time and every sleep is recorded for the checks.
class PackerWaitTest : public ::testing::Test {
 protected:
  // Writes the packer's end signal at kPackerSignalPath, the file WaitForPackerEnd probes for.
  void WriteSignal() const { device.Write(kPackerSignalPath, "packed\r\n"); }

  RunDevice device;
  VirtualClock clock;
};

// The probe schedule is 60 steps of 500 ms to 30 s, 30 of 1 s to 60 s, 30 of 2 s to 120 s, then 36
// of 5 s to 300 s; a signal at 130000 falls between the probes at 120000 and 125000 and is seen at
// 130000.
TEST_F(PackerWaitTest, EndSignalIsNoticedAtTheFirstProbeAfterItAppears) {
  const struct {
    const char* name;
    std::int64_t signal_at;  // ms; -1: never
    std::int32_t waited;
  } cases[] = {
      {"at once", 0, 500},
      {"at 45 s exactly", 45000, 45000},
      {"just after 45 s", 45001, 46000},
      {"at 29.9 s, last half-second step", 29900, 30000},
      {"at 130 s, five-second steps", 130000, 130000},
      {"at 299 s", 299000, 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A clock made per case starts time again at 0, so signal_at and Elapsed count from this
    // case's own start.
    VirtualClock local;
    local.At(c.signal_at, [this] { WriteSignal(); });
    EXPECT_EQ(WaitForPackerEnd(), c.waited);
    EXPECT_EQ(local.Elapsed(), c.waited);
    // Deleting the signal is also what keeps it from ending the next case's wait at its first
    // probe.
    EXPECT_FALSE(device.Exists(kPackerSignalPath)) << "the signal is deleted once seen";
  }
}

// 60 × 500 + 30 × 1000 + 30 × 2000 + 36 × 5000 = 300000 ms, and 60 + 30 + 30 + 36 = 156 sleeps.
TEST_F(PackerWaitTest, NoSignalCostsExactlyFiveMinutesIn156Probes) {
  EXPECT_EQ(WaitForPackerEnd(), 300000);
  EXPECT_EQ(clock.Elapsed(), 300000);
  EXPECT_EQ(clock.Sleeps().size(), 156u);
  std::map<std::uint32_t, int> steps;
  for (const std::uint32_t step : clock.Sleeps()) ++steps[step];
  EXPECT_EQ(steps, (std::map<std::uint32_t, int>{{500, 60}, {1000, 30}, {2000, 30}, {5000, 36}}));
  // The steps never shrink as the wait grows.
  EXPECT_TRUE(std::is_sorted(clock.Sleeps().begin(), clock.Sleeps().end()));
}

TEST_F(PackerWaitTest, SignalLeftFromAnEarlierRunEndsTheFirstWaitAtOnce) {
  WriteSignal();
  // A stale signal is taken at the first probe, after one 500 ms step.
  EXPECT_EQ(WaitForPackerEnd(), 500);
  EXPECT_FALSE(device.Exists(kPackerSignalPath));
  EXPECT_EQ(WaitForPackerEnd(), 300000) << "the next file's wait starts afresh from 0";
}

TEST_F(PackerWaitTest, SignalThatCannotBeDeletedIsAFileError) {
  WriteSignal();
  File holder;  // someone keeps the trace log open for reading
  ASSERT_TRUE(holder.Open(kPackerSignalPath, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
  // A signal that is seen but cannot be deleted ends the wait with an exception rather than a wait
  // time.
  EXPECT_THROW(WaitForPackerEnd(), CFileException);
}

TEST_F(PackerWaitTest, SignalStillBeingWrittenIsNotTakenYet) {
  auto writer = std::make_shared<File>();
  clock.At(700, [&] {
    WriteSignal();
    writer->Open(kPackerSignalPath, FileAccess::Write, FileShare::ReadWrite, FileDisposition::OpenExisting);
  });
  clock.At(2100, [writer] { writer->Close(); });
  // The probes at 1000, 1500 and 2000 find the signal still open for writing and pass it by; the
  // first probe after the close at 2100 is at 2500.
  EXPECT_EQ(WaitForPackerEnd(), 2500);
}

// The file at \Storage\a.exe, held open by a handle the test closes (or not) at a chosen time.
class FileReleaseTest : public PackerWaitTest {
 protected:
  static constexpr char16_t kPath[] = u"\\Storage\\a.exe";
  // A negative release_at leaves the file held for good; delete_then removes it through its host
  // path right after the close.
  void HoldUntil(std::int64_t release_at, bool delete_then = false) {
    holder_ = std::make_shared<File>();
    ASSERT_TRUE(holder_->Open(kPath, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
    if (release_at < 0) return;
    clock.At(release_at, [this, delete_then] {
      holder_->Close();
      if (delete_then) std::remove(device.Host(kPath).c_str());
    });
  }
  std::shared_ptr<File> holder_;
};

TEST_F(FileReleaseTest, FreeFileIsMeasuredAfterOneStep) {
  device.Write(kPath, std::string(2048, 'x'));
  // 2048 bytes is shown as "2.00 KB", after a single 100 ms step even though nothing holds the
  // file.
  EXPECT_EQ(WaitForFileRelease(kPath, 5000), u"2.00 KB");
  EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>{100});
}

TEST_F(FileReleaseTest, LockedFileIsPolledEvery100MsUntilReleased) {
  device.Write(kPath, std::string(700, 'x'));
  HoldUntil(350);
  // A hold released at 350 ms costs five 100 ms steps; 700 bytes, under a KB, is shown in bytes.
  EXPECT_EQ(WaitForFileRelease(kPath, 5000), u"700 Bytes");
  EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>(5, 100));
}

TEST_F(FileReleaseTest, FileLockedForGoodIsGivenUpAfter60Seconds) {
  device.Write(kPath, std::string(700, 'x'));
  HoldUntil(-1);
  EXPECT_EQ(WaitForFileRelease(kPath, 5000), u"");
  EXPECT_EQ(clock.Elapsed(), kFileReleaseLimitMs);
  // 600 steps of 100 ms make the 60 s limit, and giving up yields empty text.
  EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>(600, 100));
}

TEST_F(FileReleaseTest, NothingToWaitForGivesEmptyTextAtOnce) {
  device.Write(kPath, std::string(700, 'x'));
  // Neither a size before of 0 nor a missing file costs a single sleep.
  EXPECT_EQ(WaitForFileRelease(kPath, 0), u"") << "size before 0";
  EXPECT_EQ(WaitForFileRelease(u"\\Storage\\gone.exe", 5000), u"") << "missing file";
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(FileReleaseTest, FileDeletedWhileLockedEndsTheWait) {
  device.Write(kPath, std::string(700, 'x'));
  HoldUntil(250, true);
  EXPECT_EQ(WaitForFileRelease(kPath, 5000), u"");
  // The file is closed and deleted at 250 ms, so the step ending at 300 ms finds it gone and the
  // wait ends with empty text.
  EXPECT_EQ(clock.Elapsed(), 300);
}

}  // namespace
