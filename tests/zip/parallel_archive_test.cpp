// Adding many files with the compression spread over threads: the archive and every result must
// be those of adding the files one by one, whatever the thread count and the mix of entries.
#include "zip/parallel_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/device.h"
#include "zip/archive_writer_testing.h"
#include "zip_reader.h"
#include "zip_test_device.h"

namespace {

struct Outcome {
  Bytes archive;
  std::vector<ArchiveResult> results;
};

class ParallelArchive : public testing::Test {
 protected:
  // Adds the requests with `threads` threads; 0 adds them one by one with ArchiveAddFile.
  Outcome Add(const std::vector<ArchiveAddRequest>& requests, unsigned threads) {
    Outcome outcome;
    const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("out.zip"));
    EXPECT_NE(archive, nullptr);
    if (threads == 0) {
      for (const ArchiveAddRequest& r : requests) {
        outcome.results.push_back(ArchiveAddFile(archive, r.entry_name, r.source_path));
      }
    } else {
      std::size_t expected = 0;
      ArchiveAddFiles(archive, requests, threads, [&](std::size_t i, ArchiveResult result) {
        EXPECT_EQ(i, expected++) << "reported out of order";
        outcome.results.push_back(result);
      });
    }
    EXPECT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
    outcome.archive = device_.Read("out.zip");
    return outcome;
  }

  ArchiveAddRequest File(const std::string& entry, const std::string& file, const Bytes& data) {
    device_.Write(file, data);
    device_.HoldAccessTime(file);
    return {FromUtf8(entry), ZipTestDevice::Device(file)};
  }

  ZipTestDevice device_;
};

}  // namespace

TEST_F(ParallelArchive, EveryThreadCountWritesTheArchiveOfOneByOne) {
  std::vector<ArchiveAddRequest> requests;
  for (int i = 0; i < 40; ++i) {
    // Appended, not "small" + ...: g++ 12 at -O3 warns falsely on that.
    requests.push_back(File(std::string("small").append(std::to_string(i)).append(".txt"),
                            std::string("s").append(std::to_string(i)),
                            TextBytes(static_cast<std::size_t>(i) * 97, i)));
  }
  // Larger than all the others together, and more than the memory the waiting entries may
  // hold once compressed: the entries behind it must wait for it, not pile up.
  Bytes huge = RandomBytes(kParallelDataLimit + 300000, 7);
  const Bytes program = ExecutableBytes(1 << 20);
  huge.insert(huge.end(), program.begin(), program.end());
  requests.push_back(File("huge.bin", "huge", huge));
  requests.push_back(File("empty.txt", "empty", {}));
  requests.push_back(File("kept.gz", "kept", RandomBytes(70000, 8)));
  requests.push_back({u"missing.txt", ZipTestDevice::Device("missing")});
  std::filesystem::create_symlink("/proc/self/mem", device_.Host("unreadable"));
  requests.push_back({u"unreadable.txt", ZipTestDevice::Device("unreadable")});
  requests.push_back({u"../outside.txt", ZipTestDevice::Device("s1")});
  requests.push_back(File("empty.zip", "empty", {}));
  for (int i = 0; i < 300; ++i) {
    // Appended, not "tail" + ...: g++ 12 at -O3 warns falsely on that.
    requests.push_back(File(std::string("tail").append(std::to_string(i)).append(".txt"),
                            std::string("t").append(std::to_string(i)),
                            TextBytes(200 + static_cast<std::size_t>(i % 7) * 1500, 100 + i)));
  }
  requests.push_back(File("program.exe", "program", ExecutableBytes(600000)));

  const Outcome one_by_one = Add(requests, 0);
  const ZipArchive zip = ReadZip(one_by_one.archive);
  ASSERT_TRUE(zip.ok) << zip.error;
  ASSERT_EQ(zip.entries.size(), requests.size() - 3);
  ASSERT_EQ(one_by_one.results[43], ArchiveResult::CannotOpen);
  ASSERT_EQ(one_by_one.results[44], ArchiveResult::CannotOpen);
  ASSERT_EQ(one_by_one.results[45], ArchiveResult::BadArgument);
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer each pass costs about fifteen seconds; the races it looks for need
  // workers that wait on each other, which two and eight give.
  const std::initializer_list<unsigned> thread_counts = {2u, 8u};
#else
  const std::initializer_list<unsigned> thread_counts = {1u, 2u, 3u, 8u};
#endif
  for (const unsigned threads : thread_counts) {
    SCOPED_TRACE(threads);
    const Outcome outcome = Add(requests, threads);
    EXPECT_EQ(outcome.results, one_by_one.results);
    EXPECT_TRUE(outcome.archive == one_by_one.archive);
  }
}

TEST_F(ParallelArchive, EntryLimitAndAnArchiveWithoutHandle) {
  std::vector<ArchiveAddRequest> requests = {File("a.txt", "a", TextBytes(5000, 1)),
                                             File("b.gz", "b", TextBytes(5000, 2)),
                                             {u"c.txt", ZipTestDevice::Device("missing")},
                                             File("d.txt", "d", TextBytes(5000, 3))};
  const std::vector<ArchiveResult> expected = {ArchiveResult::Ok, ArchiveResult::Ok,
                                               ArchiveResult::BadArgument,
                                               ArchiveResult::BadArgument};
  for (const unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("out.zip"));
    ArchiveSetLimitsForTesting(archive, kArchiveSizeLimit, 2);
    std::vector<ArchiveResult> results;
    EXPECT_EQ(ArchiveAddFiles(archive, requests, threads,
                              [&](std::size_t, ArchiveResult r) { results.push_back(r); }),
              ArchiveResult::Ok);
    EXPECT_EQ(results, expected);
    ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
    EXPECT_EQ(ReadZip(device_.Read("out.zip")).entries.size(), 2u);

    results.clear();
    ArchiveAddFiles(nullptr, requests, threads,
                    [&](std::size_t, ArchiveResult r) { results.push_back(r); });
    EXPECT_EQ(results, std::vector<ArchiveResult>(4, ArchiveResult::BadArgument));
  }
}

// The workers open their sources on the device that was current when the adds began: another
// device made current meanwhile, here by the first report, reaches none of them.
TEST_F(ParallelArchive, TheWorkersKeepTheDeviceTheyWereGiven) {
  constexpr int kFiles = 48;
  ZipTestDevice other;  // now the current device
  std::vector<Bytes> ours;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::string("f").append(std::to_string(i));
    other.Write(name, TextBytes(150000, 1000 + i));
    ours.push_back(TextBytes(150000, i));
  }
  SetDeviceRoot(device_.root());
  std::vector<ArchiveAddRequest> requests;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::string("f").append(std::to_string(i));
    requests.push_back(File(name + ".txt", name, ours[static_cast<std::size_t>(i)]));
  }
  const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("out.zip"));
  ASSERT_NE(archive, nullptr);
  std::vector<ArchiveResult> results;
  EXPECT_EQ(ArchiveAddFiles(archive, requests, 2,
                            [&](std::size_t i, ArchiveResult result) {
                              results.push_back(result);
                              if (i == 0) SetDeviceRoot(other.root());
                            }),
            ArchiveResult::Ok);
  EXPECT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
  SetDeviceRoot(device_.root());
  EXPECT_EQ(results, std::vector<ArchiveResult>(kFiles, ArchiveResult::Ok));
  const ZipArchive zip = ReadZip(device_.Read("out.zip"));
  ASSERT_TRUE(zip.ok) << zip.error;
  ASSERT_EQ(zip.entries.size(), static_cast<std::size_t>(kFiles));
  for (std::size_t i = 0; i < zip.entries.size(); ++i) {
    SCOPED_TRACE(zip.entries[i].name);
    EXPECT_TRUE(zip.entries[i].data == ours[i]);
  }
}
