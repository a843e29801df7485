// The writer under failure: the archive file refusing bytes at each offset where the writer's
// steps change (and a sample of the rest), an unreadable
// source, sources and archives past the 32-bit limits, the entry limit, and an encoder that
// cannot be allocated. After each, the archive must read back with exactly the good entries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zip_test_device.h"
#include "zip/archive_writer.h"
#include "zip/archive_writer_testing.h"
#include "zip/deflate/deflate_encoder.h"
#include "zip/parallel_archive.h"
#include "zip_reader.h"

namespace {

struct Source {
  std::u16string entry;
  std::string file;
  Bytes data;
};

// Result codes of one run squeezed into an exit status: two bits per add, one for the close.
int Code(ArchiveResult r) {
  return r == ArchiveResult::Ok ? 0 : r == ArchiveResult::WriteFailed ? 1 : 2;
}

// Runs create, the adds and the close in a child whose file size limit is `limit` while the
// entries are added (the close runs without a limit). The adds go one by one through
// ArchiveAddFile, or with `threads` through ArchiveAddFiles.
int RunLimited(const std::vector<Source>& sources, rlim_t limit, unsigned threads = 0) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &rl);
    const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("out.zip"));
    int status = 0;
    if (threads == 0) {
      for (std::size_t i = 0; i < sources.size(); ++i) {
        const ArchiveResult r =
            ArchiveAddFile(archive, sources[i].entry, ZipTestDevice::Device(sources[i].file));
        status |= Code(r) << (2 * i);
      }
    } else {
      std::vector<ArchiveAddRequest> requests;
      for (const Source& s : sources) requests.push_back({s.entry, ZipTestDevice::Device(s.file)});
      ArchiveAddFiles(archive, requests, threads,
                      [&](std::size_t i, ArchiveResult r) { status |= Code(r) << (2 * i); });
    }
    rl.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &rl);
    if (ArchiveClose(archive) != ArchiveResult::Ok) status |= 1 << 6;
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0xFF;
}

// Checks one faulted run: the adds before the first failure succeeded, the failure is a
// WriteFailed, and the archive lists exactly the entries whose add returned Ok.
void CheckFaultedRun(const ZipTestDevice& device, const std::vector<Source>& sources, int status,
                     bool fits) {
  ASSERT_NE(status, 0xFF) << "the writer crashed";
  ASSERT_EQ(status & (1 << 6), 0) << "close failed";
  std::vector<const Source*> listed;
  bool failed = false;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const int code = (status >> (2 * i)) & 3;
    ASSERT_NE(code, 2) << "add " << i << " gave neither Ok nor WriteFailed";
    if (code == 1) failed = true;
    if (code == 0) listed.push_back(&sources[i]);
    if (!failed) {
      ASSERT_EQ(code, 0) << "add " << i;
    }
  }
  EXPECT_EQ(failed, !fits);
  const ZipArchive zip = ReadZip(device.Read("out.zip"));
  ASSERT_TRUE(zip.ok) << zip.error;
  ASSERT_EQ(zip.entries.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(zip.entries[i].name, ToUtf8(listed[i]->entry));
    EXPECT_TRUE(zip.entries[i].data == listed[i]->data);
  }
}

// The offsets worth refusing bytes from: every byte of each local header and a few around the
// ends of its data, where the writer's steps change, and a seeded sample of the rest, inside the
// data, where every offset meets the same large write. The directory's offset is the last.
std::vector<std::size_t> RefusalOffsets(const ZipArchive& zip) {
  std::set<std::size_t> offsets{zip.directory_offset};
  for (const ZipEntry& entry : zip.entries) {
    const std::size_t header = entry.local_header_offset;
    const std::size_t data = header + 30 + entry.name.size() + entry.local_extra.size();
    const std::size_t end = data + entry.compressed_size;
    for (std::size_t at = header >= 3 ? header - 3 : 0; at <= data + 3; ++at) offsets.insert(at);
    for (std::size_t at = end - 3; at <= end + 3; ++at) offsets.insert(at);
  }
  std::mt19937 random(15);
  for (int i = 0; i < 64; ++i) offsets.insert(random() % zip.directory_offset);
  std::vector<std::size_t> sorted;
  for (const std::size_t at : offsets) {
    if (at <= zip.directory_offset) sorted.push_back(at);
  }
  return sorted;
}

// The archive file refuses bytes from each offset up to its directory, in turn.
void RefuseAtEachStep(const ZipTestDevice& device, const std::vector<Source>& sources,
                         unsigned threads) {
  ASSERT_EQ(RunLimited(sources, RLIM_INFINITY, threads), 0);
  const Bytes complete = device.Read("out.zip");
  // The limit holds while the entries are added; the directory is written after it is lifted.
  const ZipArchive zip = ReadZip(complete);
  const std::size_t directory = zip.directory_offset;
  ASSERT_GT(directory, 1000u);
  for (const std::size_t limit : RefusalOffsets(zip)) {
    SCOPED_TRACE(limit);
    CheckFaultedRun(device, sources, RunLimited(sources, limit, threads), limit == directory);
    if (testing::Test::HasFatalFailure()) return;
  }
}

class ArchiveFaults : public testing::Test {
 protected:
  std::vector<Source> Sources(std::vector<Source> sources) {
    for (const Source& s : sources) device_.Write(s.file, s.data);
    return sources;
  }
  std::vector<Source> ThreeSources() {
    return Sources({{u"first.gz", "first", RandomBytes(100, 1)},
                    {u"second.txt", "second", TextBytes(3000, 2)},
                    {u"third.bin", "third", RandomBytes(200, 3)}});
  }
  ZipTestDevice device_;
};

}  // namespace

TEST_F(ArchiveFaults, ArchiveFileRefusingBytesAtEachStep) {
  RefuseAtEachStep(device_, ThreeSources(), 0);
}

TEST_F(ArchiveFaults, ArchiveFileRefusingBytesAtEachStepWithTwoThreads) {
  RefuseAtEachStep(device_, ThreeSources(), 2);
}

TEST_F(ArchiveFaults, RefusalInsideALargeCompressedEntry) {
  const auto sources = Sources({{u"small.txt", "small", TextBytes(500, 1)},
                                {u"large.bin", "large", ExecutableBytes(600000)},
                                {u"last.txt", "last", TextBytes(700, 2)}});
  ASSERT_EQ(RunLimited(sources, RLIM_INFINITY), 0);
  const rlim_t directory = ReadZip(device_.Read("out.zip")).directory_offset;
  ASSERT_GT(directory, 3u * kDeflateBufferSize);
  for (const unsigned threads : {0u, 2u}) {
    for (rlim_t limit : {rlim_t{400}, directory / 4, directory / 2 + 1, directory * 3 / 4,
                         directory - 800}) {
      SCOPED_TRACE(testing::Message() << "threads " << threads << ", limit " << limit);
      CheckFaultedRun(device_, sources, RunLimited(sources, limit, threads), false);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(ArchiveFaults, UnreadableSourceIsCannotOpenAndStaysOut) {
  // Reading the process's own memory at offset 0 fails with an I/O error: a real read error.
  std::filesystem::create_symlink("/proc/self/mem", device_.Host("unreadable"));
  device_.Write("good", TextBytes(2000, 4));
  for (const char16_t* name : {u"bad.txt", u"bad.gz"}) {
    SCOPED_TRACE(ToUtf8(name));
    const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("out.zip"));
    ASSERT_EQ(ArchiveAddFile(archive, u"good1", ZipTestDevice::Device("good")), ArchiveResult::Ok);
    EXPECT_EQ(ArchiveAddFile(archive, name, ZipTestDevice::Device("unreadable")),
              ArchiveResult::CannotOpen);
    ASSERT_EQ(ArchiveAddFile(archive, u"good2", ZipTestDevice::Device("good")), ArchiveResult::Ok);
    ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
    const ZipArchive zip = ReadZip(device_.Read("out.zip"));
    ASSERT_TRUE(zip.ok) << zip.error;
    ASSERT_EQ(zip.entries.size(), 2u);
    EXPECT_EQ(zip.entries[1].name, "good2");
  }
}

TEST_F(ArchiveFaults, SourceOfFourGiBIsRefused) {
  device_.Write("huge", {});
  std::filesystem::resize_file(device_.Host("huge"), std::uintmax_t{1} << 32);
  const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("out.zip"));
  EXPECT_EQ(ArchiveAddFile(archive, u"huge", ZipTestDevice::Device("huge")), ArchiveResult::CannotOpen);
  ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
  EXPECT_EQ(device_.Read("out.zip").size(), 22u);
}

TEST_F(ArchiveFaults, ArchiveThatWouldPassItsSizeLimitRefusesTheEntry) {
  const auto sources = Sources({{u"a.gz", "a", RandomBytes(600, 1)},
                                {u"b.gz", "b", RandomBytes(600, 2)},
                                {u"c.gz", "c", RandomBytes(100, 3)}});
  // Room for a and c with their directory records, not for b as well.
  const std::uint64_t limit = 2 * (30 + 4 + 17 + 46 + 4 + 9) + 600 + 100 + 22 + 300;
  const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("out.zip"));
  ArchiveSetLimitsForTesting(archive, limit, kArchiveEntryLimit);
  EXPECT_EQ(ArchiveAddFile(archive, u"a.gz", ZipTestDevice::Device("a")), ArchiveResult::Ok);
  EXPECT_EQ(ArchiveAddFile(archive, u"b.gz", ZipTestDevice::Device("b")), ArchiveResult::WriteFailed);
  EXPECT_EQ(ArchiveAddFile(archive, u"c.gz", ZipTestDevice::Device("c")), ArchiveResult::Ok);
  ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
  const Bytes file = device_.Read("out.zip");
  EXPECT_LE(file.size(), limit);
  const ZipArchive zip = ReadZip(file);
  ASSERT_TRUE(zip.ok) << zip.error;
  ASSERT_EQ(zip.entries.size(), 2u);
  EXPECT_EQ(zip.entries[1].name, "c.gz");
}

TEST_F(ArchiveFaults, EntryPastTheEntryLimitIsABadArgument) {
  device_.Write("a", TextBytes(10, 1));
  const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("out.zip"));
  ArchiveSetLimitsForTesting(archive, kArchiveSizeLimit, 2);
  EXPECT_EQ(ArchiveAddFile(archive, u"1", ZipTestDevice::Device("a")), ArchiveResult::Ok);
  EXPECT_EQ(ArchiveAddFile(archive, u"2", ZipTestDevice::Device("a")), ArchiveResult::Ok);
  EXPECT_EQ(ArchiveAddFile(archive, u"3", ZipTestDevice::Device("a")), ArchiveResult::BadArgument);
  ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
  const ZipArchive zip = ReadZip(device_.Read("out.zip"));
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.entries.size(), 2u);
  EXPECT_EQ(kArchiveEntryLimit, 0xFFFFu - 1);
}

TEST_F(ArchiveFaults, EncoderThatCannotBeAllocatedFailsOnlyDeflatedEntries) {
  device_.Write("a", TextBytes(5000, 1));
  const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("out.zip"));
  SetDeflateAllocator([](std::size_t, std::size_t) -> void* { return nullptr; });
  const ArchiveResult deflated = ArchiveAddFile(archive, u"a.txt", ZipTestDevice::Device("a"));
  const ArchiveResult stored = ArchiveAddFile(archive, u"a.gz", ZipTestDevice::Device("a"));
  SetDeflateAllocator(nullptr);
  EXPECT_EQ(deflated, ArchiveResult::WriteFailed);
  EXPECT_EQ(stored, ArchiveResult::Ok);
  EXPECT_EQ(ArchiveAddFile(archive, u"b.txt", ZipTestDevice::Device("a")), ArchiveResult::Ok);
  ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
  const ZipArchive zip = ReadZip(device_.Read("out.zip"));
  ASSERT_TRUE(zip.ok) << zip.error;
  ASSERT_EQ(zip.entries.size(), 2u);
  EXPECT_EQ(zip.entries[0].name, "a.gz");
  EXPECT_EQ(zip.entries[1].name, "b.txt");
}

TEST_F(ArchiveFaults, SourceShrinkingWhileAddedIsCannotOpenAndStaysOut) {
  device_.Write("first", TextBytes(3000, 1));
  device_.Write("moving", TextBytes(50000, 2));
  const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("out.zip"));
  ASSERT_EQ(ArchiveAddFile(archive, u"first.gz", ZipTestDevice::Device("first")), ArchiveResult::Ok);
  // The first deflated entry makes the encoder after its source is open and before its first
  // byte is read: the moment to cut the file, as a writer elsewhere might.
  static std::string moving;
  moving = device_.Host("moving");
  SetDeflateAllocator([](std::size_t count, std::size_t size) -> void* {
    std::filesystem::resize_file(moving, 20000);
    return calloc(count, size);
  });
  const ArchiveResult shrunk = ArchiveAddFile(archive, u"moving.txt", ZipTestDevice::Device("moving"));
  SetDeflateAllocator(nullptr);
  EXPECT_EQ(shrunk, ArchiveResult::CannotOpen);
  ASSERT_EQ(ArchiveAddFile(archive, u"last.txt", ZipTestDevice::Device("first")), ArchiveResult::Ok);
  ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
  const ZipArchive zip = ReadZip(device_.Read("out.zip"));
  ASSERT_TRUE(zip.ok) << zip.error;
  ASSERT_EQ(zip.entries.size(), 2u);
  EXPECT_EQ(zip.entries[1].name, "last.txt");
}

TEST_F(ArchiveFaults, ExistingArchiveSurvivesANewOneThatFails) {
  enum class Ending { Discarded, CloseRefused, Killed };
  const struct {
    const char* what;
    Ending ending;
  } rows[] = {{"discarded", Ending::Discarded},
              {"the disk refuses the directory", Ending::CloseRefused},
              {"killed before the close", Ending::Killed}};
  const Bytes old = RandomBytes(7000, 9);
  device_.Write("src", TextBytes(40000, 1));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    device_.Write("out.zip", old);
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("out.zip"));
      if (ArchiveAddFile(archive, u"src.txt", ZipTestDevice::Device("src")) != ArchiveResult::Ok) {
        _exit(1);
      }
      if (row.ending == Ending::Killed) raise(SIGKILL);
      if (row.ending == Ending::Discarded) {
        ArchiveDiscard(archive);
        _exit(0);
      }
      rlimit rl{1000, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &rl);
      _exit(ArchiveClose(archive) == ArchiveResult::WriteFailed ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (row.ending == Ending::Killed) {
      EXPECT_TRUE(WIFSIGNALED(status));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_TRUE(device_.Unfinished().empty());
    }
    EXPECT_EQ(device_.Read("out.zip"), old);
  }
}
