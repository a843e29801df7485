// Entry input: time conversions, the store list, file facts (attributes and the executable
// test) and the reading of a source with its CRC and count.
#include "zip/entry_input.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ctime>
#include <string>
#include <chrono>
#include <thread>

#include "zip_test_device.h"

namespace {

// timegm reads the fields as UTC, so the expected stamps do not depend on the machine's time zone.
FileTime Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return FileTimeFromUnix(timegm(&tm));
}

}  // namespace

TEST(MakeDosStamp, PacksUtcCalendarFields) {
  struct Row {
    const char* what;
    FileTime time;
    std::uint32_t stamp;
  };
  // Dates pack as (year - 1980) << 9 | month << 5 | day and times as hour << 11 | minute << 5 |
  // second / 2, e.g. 2006-03-14 gives 0x346E and 09:26:52 gives 0x4B5A; years outside 1980 to 2107
  // wrap in the 7-bit field, so 1979 becomes 127 and date 0xFF9F.
  const Row rows[] = {
      {"2006-03-14 09:26:52", Utc(2006, 3, 14, 9, 26, 52), 0x346E4B5A},
      {"odd second rounds down", Utc(2006, 3, 14, 9, 26, 53), 0x346E4B5A},
      {"1980-01-01 00:00:00", Utc(1980, 1, 1, 0, 0, 0), 0x00210000},
      {"leap day 2000-02-29 12:00:00", Utc(2000, 2, 29, 12, 0, 0), 0x285D6000},
      {"2107-12-31 23:59:59", Utc(2107, 12, 31, 23, 59, 59), 0xFF9FBF7D},
      {"1979 wraps to year field 127", Utc(1979, 12, 31, 0, 0, 0), 0xFF9F0000},
      {"2108 wraps to year field 0", Utc(2108, 1, 1, 0, 0, 0), 0x00210000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(MakeDosStamp(row.time), row.stamp);
  }
}

TEST(MakeDosStamp, IgnoresTheTimeZone) {
  const FileTime time = Utc(2006, 3, 14, 9, 26, 52);
  // TZ is saved so the environment can be put back exactly, including unset if it was unset.
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  for (const char* zone : {"UTC", "Asia/Shanghai", "America/Los_Angeles"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    // tzset makes the C library reread TZ, so each zone takes effect before the call.
    tzset();
    EXPECT_EQ(MakeDosStamp(time), 0x346E4B5Au);
  }
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Called again so later tests see the restored zone.
  tzset();
}

TEST(MakeUnixTime, CountsSecondsSince1970) {
  EXPECT_EQ(MakeUnixTime(Utc(2006, 3, 14, 9, 26, 52)), 1142328412);
  // This value maps to 0, and 10000000 units make one second: a second less gives -1, while
  // 1.9999999 seconds more gives 1, so the fraction is dropped.
  EXPECT_EQ(MakeUnixTime(116444736000000000), 0);
  EXPECT_EQ(MakeUnixTime(116444736000000000 - 10000000), -1);
  EXPECT_EQ(MakeUnixTime(116444736000000000 + 19999999), 1);
}

TEST(IsStoredSuffix, TestsTheLastSuffixOfTheWholeName) {
  struct Row {
    const char16_t* name;
    bool stored;
  };
  // Matching ignores case and looks only after the last dot of the last path segment: dir/a.gz is
  // stored, dir.zip/file is not, and neither is a name ending in a dot or a suffix only resembling
  // a listed one (a.gzip, a.zi).
  const Row rows[] = {
      {u"setup.ZIP", true}, {u"a.z", true},       {u"x.tar.gz", true},  {u".tgz", true},
      {u"old.Zoo", true},   {u"b.ARC", true},     {u"c.lzh", true},     {u"d.arj", true},
      {u"x.gz.txt", false}, {u"README", false},   {u"name.", false},    {u"dir.zip/file", false},
      {u"a.gzip", false},   {u"a.zi", false},     {u"dir/a.gz", true},  {u"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToUtf8(row.name));
    EXPECT_EQ(IsStoredSuffix(row.name), row.stored);
  }
}

class EntrySourceTest : public testing::Test {
 protected:
  // external_attributes is preset to a marker, so a ReadFileFacts that leaves it untouched cannot
  // pass.
  FileFacts FactsOf(const std::string& name) {
    File file;
    EXPECT_TRUE(file.Open(ZipTestDevice::Device(name), FileAccess::Read, FileShare::Read,
                          FileDisposition::OpenExisting));
    FileFacts facts;
    facts.external_attributes = 0xDEADBEEF;
    EXPECT_EQ(ReadFileFacts(file, &facts), ArchiveResult::Ok);
    return facts;
  }
  ZipTestDevice device_;
};

TEST_F(EntrySourceTest, AttributesOfWritableReadOnlyAndHiddenFiles) {
  device_.Write("plain.txt", TextBytes(100, 1));
  device_.Write("locked.txt", TextBytes(100, 1));
  chmod(device_.Host("locked.txt").c_str(), 0444);
  device_.Write(".hidden", TextBytes(100, 1));
  // The high 16 bits hold the Unix mode and the low byte DOS attributes: 0x8180 is a regular file
  // with owner read and write, 0x8100 owner read only for the file made 0444, and 0x20, 0x21, 0x22
  // are archive alone, with read-only and with hidden for the leading dot.
  EXPECT_EQ(FactsOf("plain.txt").external_attributes, 0x81800020u);
  EXPECT_EQ(FactsOf("locked.txt").external_attributes, 0x81000021u);
  EXPECT_EQ(FactsOf(".hidden").external_attributes, 0x81800022u);
}

TEST_F(EntrySourceTest, ExecutableImageTest) {
  struct Row {
    const char* what;
    const char* stub;
    std::uint32_t header_offset;
    const char* signature;
    std::size_t size;
    bool executable;
  };
  const Row rows[] = {
      {"PE", "MZ", 64, "PE\0\0", 117, true},
      {"NE", "MZ", 64, "NE\0\0", 200, true},
      {"LE", "MZ", 64, "LE\0\0", 200, true},
      {"nested MZ", "MZ", 64, "MZ\0\0", 200, true},
      {"size just at header + 52", "MZ", 64, "PE\0\0", 116, false},
      {"all 32 bits compared", "MZ", 64, "PE\0\1", 200, false},
      {"no MZ stub", "ZM", 64, "PE\0\0", 200, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The image is zeros except the two stub bytes at 0, the little-endian header offset at 60 and
    // four signature bytes at that offset.
    Bytes image(row.size, 0);
    image[0] = static_cast<unsigned char>(row.stub[0]);
    image[1] = static_cast<unsigned char>(row.stub[1]);
    for (int i = 0; i < 4; ++i) {
      image[60 + i] = static_cast<unsigned char>(row.header_offset >> (8 * i));
      image[row.header_offset + i] = static_cast<unsigned char>(row.signature[i]);
    }
    device_.Write("image.exe", image);
    // Only the owner-execute bit is checked; the rows show the file must be larger than header
    // offset + 52 (116 bytes fails, 117 passes) and all four signature bytes must match.
    EXPECT_EQ((FactsOf("image.exe").external_attributes & kUnixOwnerExecute) != 0,
              row.executable);
  }
}

TEST_F(EntrySourceTest, ReadsCountAndCrcAndRewindsAfterTheFacts) {
  const Bytes data = ExecutableBytes(100000);
  device_.Write("prog", data);
  EntrySource source;
  // The data is a real program image, and the comparison below needs the source to deliver it from
  // byte 0 whatever opening examined.
  ASSERT_EQ(OpenEntrySource(source, ZipTestDevice::Device("prog")), ArchiveResult::Ok);
  EXPECT_EQ(source.stated_size, static_cast<std::int32_t>(data.size()));
  Bytes read;
  unsigned char buffer[4096];
  // Reading stops at the first zero count, which marks the end of the source.
  while (const std::uint32_t n = ReadEntrySource(source, buffer, sizeof buffer)) {
    read.insert(read.end(), buffer, buffer + n);
  }
  CloseEntrySource(source);
  EXPECT_EQ(read, data);
  EXPECT_EQ(source.bytes_read, data.size());
  EXPECT_EQ(source.crc, crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_FALSE(source.read_failed);
}

TEST_F(EntrySourceTest, EmptyFileHasCrcZeroAndMissingFileCannotOpen) {
  device_.Write("empty", {});
  EntrySource source;
  // Nonzero leftovers make the checks below prove that the running CRC and count are reset; an
  // empty file's CRC is 0.
  source.crc = 0x1234;
  source.bytes_read = 99;
  ASSERT_EQ(OpenEntrySource(source, ZipTestDevice::Device("empty")), ArchiveResult::Ok);
  unsigned char buffer[16];
  EXPECT_EQ(ReadEntrySource(source, buffer, sizeof buffer), 0u);
  CloseEntrySource(source);
  EXPECT_EQ(source.crc, 0u);
  EXPECT_EQ(source.bytes_read, 0u);
  EXPECT_EQ(source.stated_size, 0);
  // The same record is opened again after its close; a missing name gives CannotOpen.
  EXPECT_EQ(OpenEntrySource(source, ZipTestDevice::Device("missing")), ArchiveResult::CannotOpen);
}

TEST_F(EntrySourceTest, SourceChangingWhileReadIsNotWhole) {
  struct Row {
    const char* what;
    std::size_t read_before;  // bytes read before the change
    long change;              // bytes added (or, negative, cut off)
    bool rewrite;             // the first bytes rewritten in place, the size kept
    bool keep_times;          // and the old modification time put back
    bool changed;
    // What another program does to the file's facts alone, after the change above.
    std::function<void(const std::string& host)> meanwhile = [](const std::string&) {};
  };
  const Row rows[] = {
      {"left alone", 4096, 0, false, false, false},
      {"shrinks in the middle", 4096, -3000, false, false, true},
      {"grows in the middle", 4096, 3000, false, false, true},
      {"grows after its end was read", 10000, 1, false, false, true},
      {"cut to nothing before the first read", 0, -10000, false, false, true},
      {"rewritten in place behind the reader", 8192, 0, true, false, true},
      {"rewritten in place with its old time put back", 4096, 0, true, true, true},
      {"its mode changed", 4096, 0, false, false, false,
       [](const std::string& host) { ASSERT_EQ(chmod(host.c_str(), 0600), 0); }},
      {"its access time set", 4096, 0, false, false, false,
       [](const std::string& host) {
         const timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
         ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
       }},
      {"a new link to it", 4096, 0, false, false, false,
       [](const std::string& host) { ASSERT_EQ(link(host.c_str(), (host + "-link").c_str()), 0); }},
      {"rewritten with its old time put back, then its mode changed", 4096, 0, true, true, true,
       [](const std::string& host) { ASSERT_EQ(chmod(host.c_str(), 0600), 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    device_.Write("moving", TextBytes(10000, 3));
    EntrySource source;
    ASSERT_EQ(OpenEntrySource(source, ZipTestDevice::Device("moving")), ArchiveResult::Ok);
    // read_before bytes are taken first so the change lands mid-read, after the end at 10000, or
    // before any read at 0.
    Bytes read(row.read_before);
    if (row.read_before > 0) {
      ASSERT_EQ(ReadEntrySource(source, read.data(), static_cast<std::uint32_t>(read.size())),
                row.read_before);
    }
    if (row.change != 0) {
      // resize_file cuts or zero-extends the 10000-byte file, e.g. -3000 leaves 7000 bytes.
      std::filesystem::resize_file(device_.Host("moving"),
                                   static_cast<std::uintmax_t>(10000 + row.change));
    }
    if (row.rewrite) {
      // A while later, as a writer would come: on older kernels change times move in ticks of
      // a few milliseconds, and the file was written just now.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // before holds the times that keep_times writes back after the overwrite.
      struct stat before {};
      ASSERT_EQ(stat(device_.Host("moving").c_str(), &before), 0);
      const int fd = open(device_.Host("moving").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      // Nine bytes overwrite the start in place, so the size stays 10000 and only the content
      // changes.
      ASSERT_EQ(pwrite(fd, "REWRITTEN", 9, 0), 9);
      if (row.keep_times) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        // Putting back the access and modification times hides the rewrite from a check of size
        // and modification time, yet the row still expects changed.
        ASSERT_EQ(futimens(fd, times), 0);
      }
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the tick of the last change
    // Mode, access time and link changes touch only the file's facts and must not count, while the
    // rewritten row stays changed despite one.
    row.meanwhile(device_.Host("moving"));
    // The extra link is removed each round so the next row's link finds no name in the way;
    // removing a missing path just returns false.
    std::filesystem::remove(device_.Host("moving") + "-link");
    unsigned char buffer[4096];
    // The source is drained to its end before closing, so changed and read_failed are checked only
    // after a full pass.
    while (ReadEntrySource(source, buffer, sizeof buffer) != 0) {
    }
    CloseEntrySource(source);
    EXPECT_EQ(source.changed, row.changed);
    // A changed file is still read without error: changed, not read_failed, reports it.
    EXPECT_FALSE(source.read_failed);
  }
}
