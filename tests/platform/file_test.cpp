// Open files: share modes against our own handles and against another process, and the
// plain read/write/seek services.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/cfile.h"
#include "platform/file.h"
#include "tests/support/temp_device.h"

namespace {

// Another process that holds a host file open (with plain open(), no locks of ours) until
// released.
class OtherProcessHolding {
 public:
  // With `lease`, it also takes a lease on the file and ignores the signal that asks it back.
  OtherProcessHolding(const std::string& host_path, int flags, bool lease = false) {
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);  // or the read below never sees the parent let go
      const int fd = open(host_path.c_str(), flags);
      signal(SIGIO, SIG_IGN);
      const bool leased = !lease || fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
      char c = fd >= 0 && leased ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
    release_ = release[1];
  }
  ~OtherProcessHolding() {
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

bool CanOpen(TextView path, FileAccess access, FileShare share) {
  File f;
  return f.Open(path, access, share, FileDisposition::OpenExisting);
}

}  // namespace

TEST(FileShare, AnotherProcessHoldingTheFileOpen) {
  TempDevice device;
  const Text path = device.Write(u"\\Storage\\a.exe", "MZ data");
  {
    OtherProcessHolding reader(device.Host(path), O_RDONLY);
    EXPECT_FALSE(CanOpen(path, FileAccess::Read, FileShare::None));
    EXPECT_TRUE(CanOpen(path, FileAccess::Read, FileShare::Read));
    EXPECT_TRUE(CanOpen(path, FileAccess::Read, FileShare::ReadWrite));
  }
  {
    OtherProcessHolding writer(device.Host(path), O_WRONLY);
    EXPECT_FALSE(CanOpen(path, FileAccess::Read, FileShare::None));
    EXPECT_FALSE(CanOpen(path, FileAccess::Read, FileShare::Read));
  }
  EXPECT_TRUE(CanOpen(path, FileAccess::Read, FileShare::None));
}

TEST(FileShare, OurOwnHandles) {
  TempDevice device;
  const Text path = device.Write(u"\\a.bin", "12345");
  {
    File exclusive;
    ASSERT_TRUE(exclusive.Open(path, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting));
    EXPECT_FALSE(CanOpen(path, FileAccess::Read, FileShare::ReadWrite));
    // A clashing create must not truncate what the holder has.
    File creator;
    EXPECT_FALSE(creator.Open(path, FileAccess::Write, FileShare::None, FileDisposition::CreateAlways));
    EXPECT_EQ(device.Read(path), "12345");
  }
  File reader1, reader2;
  ASSERT_TRUE(reader1.Open(path, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting));
  EXPECT_TRUE(reader2.Open(path, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting));
  EXPECT_FALSE(CanOpen(path, FileAccess::Read, FileShare::None));
}

TEST(File, ReadWriteSeekAndFacts) {
  TempDevice device;
  File f;
  ASSERT_TRUE(f.Open(u"\\new.bin", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways));
  EXPECT_EQ(f.Write("hello world", 11), 11u);
  ASSERT_TRUE(f.Seek(6));
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, sizeof buf), std::optional<std::size_t>(5));
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f.Size(), std::optional<std::uint64_t>(11));
  const auto info = f.Info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->attributes, kAttrArchive);
  EXPECT_GT(info->write_time, FileTimeFromUnix(1000000000));
  f.Close();
  // An open file, new or not, is never handed on to a program this process starts.
  for (const FileDisposition disposition : {FileDisposition::OpenExisting, FileDisposition::OpenAlways}) {
    ASSERT_TRUE(f.Open(u"\\new.bin", FileAccess::Read, FileShare::ReadWrite, disposition));
    EXPECT_TRUE(fcntl(f.Descriptor(), F_GETFD) & FD_CLOEXEC);
    f.Close();
  }

  File folder, missing, escaping;
  device.MakeFolder(u"\\Dir");
  EXPECT_FALSE(folder.Open(u"\\Dir", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
  EXPECT_FALSE(missing.Open(u"\\none", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
  EXPECT_FALSE(escaping.Open(u"\\..\\x", FileAccess::Write, FileShare::None, FileDisposition::CreateAlways));
}

TEST(File, CreateNewNeverOpensWhatIsThere) {
  TempDevice device;
  device.Write(u"\\taken.bin", "mine");
  File f;
  EXPECT_FALSE(f.Open(u"\\taken.bin", FileAccess::Write, FileShare::None, FileDisposition::CreateNew));
  EXPECT_EQ(device.Read(u"\\taken.bin"), "mine");
  ASSERT_TRUE(f.Open(u"\\fresh.bin", FileAccess::Write, FileShare::None, FileDisposition::CreateNew));
  EXPECT_EQ(f.Write("abc", 3), 3u);
  EXPECT_TRUE(f.Flush());
  f.Close();
  EXPECT_EQ(device.Read(u"\\fresh.bin"), "abc");
}

// Each failed open says why as a value, and Open hands the same reason on as errno.
TEST(File, EveryFailedOpenSaysWhy) {
  TempDevice device;
  device.Write(u"\\taken.bin", "mine");
  device.MakeFolder(u"\\folder");
  ASSERT_EQ(mkfifo(device.Host(u"\\pipe").c_str(), 0666), 0);
  File holder;
  ASSERT_TRUE(holder.Open(u"\\taken.bin", FileAccess::Read, FileShare::None, FileDisposition::OpenExisting));
  struct Case {
    const char* name;
    const char16_t* path;
    FileAccess access;
    FileDisposition disposition;
    FileError error;
    int host_error;
  };
  const Case cases[] = {
      {"missing", u"\\none.bin", FileAccess::Read, FileDisposition::OpenExisting, FileError::NotFound, ENOENT},
      {"above the root", u"\\..\\x", FileAccess::Read, FileDisposition::OpenExisting, FileError::NotFound, ENOENT},
      {"the root", u"\\", FileAccess::Read, FileDisposition::OpenExisting, FileError::NotFound, ENOENT},
      {"a folder", u"\\folder", FileAccess::Read, FileDisposition::OpenExisting, FileError::AccessDenied, EACCES},
      {"a FIFO", u"\\pipe", FileAccess::Write, FileDisposition::OpenExisting, FileError::AccessDenied, EACCES},
      {"held", u"\\taken.bin", FileAccess::Read, FileDisposition::OpenExisting, FileError::SharingViolation, EAGAIN},
      {"already there", u"\\taken.bin", FileAccess::Write, FileDisposition::CreateNew, FileError::Other, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File file;
    EXPECT_EQ(file.TryOpen(c.path, c.access, FileShare::ReadWrite, c.disposition), c.error);
    EXPECT_FALSE(file.IsOpen());
    errno = 0;
    EXPECT_FALSE(file.Open(c.path, c.access, FileShare::ReadWrite, c.disposition));
    EXPECT_EQ(errno, c.host_error);
  }
  holder.Close();
  File file;
  EXPECT_EQ(file.TryOpen(u"\\taken.bin", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting),
            FileError::None);
  EXPECT_TRUE(file.IsOpen());
}

// Opening a device node or a FIFO already acts on it (a watchdog starts counting, a tape writes
// a mark, a process waiting at the other end of a FIFO goes on), so an open that must fail on
// one must not open it at all, whatever the access or disposition, also through a link.
TEST(File, WhatIsNoRegularFileIsNeverOpened) {
  TempDevice device;
  ASSERT_EQ(mkfifo(device.Host(u"\\pipe").c_str(), 0666), 0);
  ASSERT_EQ(symlink("pipe", device.Host(u"\\to-pipe").c_str()), 0);
  const bool node = mknod(device.Host(u"\\null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    const char16_t* path;
    FileAccess access;
    FileDisposition disposition;
    FileError error;
  };
  const Case cases[] = {
      {u"\\pipe", FileAccess::Read, FileDisposition::OpenExisting, FileError::AccessDenied},
      {u"\\pipe", FileAccess::Write, FileDisposition::OpenAlways, FileError::AccessDenied},
      {u"\\pipe", FileAccess::ReadWrite, FileDisposition::CreateAlways, FileError::AccessDenied},
      {u"\\to-pipe", FileAccess::Read, FileDisposition::OpenExisting, FileError::AccessDenied},
      {u"\\null", FileAccess::Write, FileDisposition::OpenExisting, FileError::AccessDenied},
      {u"\\null", FileAccess::ReadWrite, FileDisposition::OpenAlways, FileError::AccessDenied},
  };
  for (const Case& c : cases) {
    const std::string host = device.Host(c.path);
    SCOPED_TRACE(host);
    if (!node && host == device.Host(u"\\null")) continue;  // no device nodes here
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, host.c_str(), IN_OPEN), 0);
    char events[4096];
    close(open(host.c_str(), O_PATH | O_CLOEXEC));
    if (read(watch, events, sizeof events) > 0) {
      close(watch);
      GTEST_SKIP() << "this kernel reports a look (O_PATH) as an open";
    }
    File file;
    EXPECT_EQ(file.TryOpen(c.path, c.access, FileShare::ReadWrite, c.disposition), c.error);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_LT(read(watch, events, sizeof events), 0) << "opened";
    close(watch);
  }
}

TEST(File, FileTimesCountFrom1601) {
  EXPECT_EQ(FileTimeFromUnix(0), 116444736000000000ULL);
  EXPECT_EQ(FileTimeFromUnix(1142328412, 500000000), 116444736000000000ULL + 11423284125000000ULL);
}

TEST(CFile, OpenReportsFailuresOthersThrow) {
  TempDevice device;
  CFile file;
  CFileException error;
  EXPECT_FALSE(file.Open(u"\\missing.txt", CFile::modeRead | CFile::shareExclusive, &error));
  EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
  EXPECT_THROW(CFile::Remove(u"\\missing.txt"), CFileException);
  device.MakeFolder(u"\\folder");
  EXPECT_FALSE(file.Open(u"\\folder", CFile::modeRead | CFile::shareDenyNone, &error));
  EXPECT_EQ(error.m_cause, CFileException::accessDenied);
  device.Write(u"\\held.txt", "x");
  CFile holder;
  ASSERT_TRUE(holder.Open(u"\\held.txt", CFile::modeRead | CFile::shareExclusive, &error));
  EXPECT_FALSE(file.Open(u"\\held.txt", CFile::modeRead | CFile::shareDenyNone, &error));
  EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
  holder.Close();

  ASSERT_TRUE(file.Open(u"\\log.txt", CFile::modeCreate | CFile::modeWrite, &error));
  file.Write("\xFF\xFE", 2);
  CFileStatus status;
  EXPECT_TRUE(file.GetStatus(status));
  EXPECT_EQ(status.m_size, 2u);
  file.Close();
  EXPECT_NO_THROW(CFile::Remove(u"\\log.txt"));
}

// The sharing probe must never make us the target of a lease-break signal: another program
// that opens the file while a probe runs would end this one (SIGIO's default action). Probes run
// in a child so that a fault shows as its death, not ours.
TEST(FileShare, AnotherProcessOpeningDuringProbesNeverEndsUs) {
  TempDevice device;
  const Text path = device.Write(u"\\f.bin", "data");
  const std::string host = device.Host(path);
  const pid_t appender = fork();
  if (appender == 0) {
    for (;;) {
      const int fd = open(host.c_str(), O_WRONLY | O_APPEND);
      if (fd >= 0) close(fd);
    }
  }
  const pid_t prober = fork();
  if (prober == 0) {
    for (int i = 0; i < 20000; ++i) {
      File f;
      f.Open(path, FileAccess::Read, i % 2 ? FileShare::None : FileShare::Read,
             FileDisposition::OpenExisting);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(prober, &status, 0);
  kill(appender, SIGKILL);
  waitpid(appender, nullptr, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
}

// A lease held by another program makes every non-blocking open answer EAGAIN until the kernel
// breaks it (45 s by default): the open must give up as a sharing clash, not spin meanwhile.
TEST(FileShare, ALeaseHeldElsewhereIsASharingClashAtOnce) {
  TempDevice device;
  const Text path = device.Write(u"\\f.bin", "data");
  OtherProcessHolding holder(device.Host(path), O_RDONLY, /*lease=*/true);
  const auto start = std::chrono::steady_clock::now();
  File f;
  errno = 0;
  EXPECT_FALSE(f.Open(path, FileAccess::Write, FileShare::ReadWrite, FileDisposition::OpenExisting));
  EXPECT_EQ(errno, EAGAIN);
  // Far below the kernel's break time; only a spinning open takes that long.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
