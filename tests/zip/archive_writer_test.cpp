// The archive writer's container: the pinned layouts (empty archive, one stored entry), header
// agreement, entry names, and the plain failures (no handle, bad names, a missing source).
#include "zip/archive_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file.h"

#include "zip_test_device.h"
#include "zip_reader.h"

namespace {

// Sets a file's access and modification times (seconds since 1970).
void SetTimes(const std::string& host, std::int64_t access, std::int64_t modification) {
  // utimensat takes the access time first, then the modification time. Its result is ignored.
  const timespec times[2] = {{static_cast<time_t>(access), 0}, {static_cast<time_t>(modification), 0}};
  utimensat(AT_FDCWD, host.c_str(), times, 0);
}

}  // namespace

// Fixture whose tests write their archive to out.zip on a fresh test device. Archive() reads back
// the bytes found there.
class ArchiveWriterTest : public testing::Test {
 protected:
  Bytes Archive() const { return device_.Read("out.zip"); }
  static Text Out() { return ZipTestDevice::Device("out.zip"); }
  ZipTestDevice device_;
};

TEST_F(ArchiveWriterTest, ArchiveWithoutEntriesIsTheBareEndRecord) {
  ASSERT_EQ(ArchiveClose(ArchiveCreate(Out())), ArchiveResult::Ok);
  // An archive with no entries is the 22-byte end record alone: its signature followed by zero
  // counts, size, offset and comment length.
  Bytes expected = {0x50, 0x4B, 0x05, 0x06};
  expected.resize(22, 0);
  EXPECT_EQ(Archive(), expected);
}

TEST_F(ArchiveWriterTest, OneStoredEntryLayout) {
  device_.Write("src", {'a', 'b', 'c'});
  // Modification is 412 seconds after access, so the two timestamp fields can be told apart below.
  SetTimes(device_.Host("src"), 1142328000, 1142328412);
  const ArchiveHandle archive = ArchiveCreate(Out());
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(ArchiveAddFile(archive, u"a.zip", ZipTestDevice::Device("src")), ArchiveResult::Ok);
  ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
  const Bytes zip = Archive();
  // 137 = 52 bytes of local header with name and extra field, 3 of data, 60 of central directory
  // and 22 of end record.
  ASSERT_EQ(zip.size(), 137u);
  // Local header at 0: 30 bytes, the name, the 17-byte extra field; data at 52.
  EXPECT_EQ(Get32(zip, 0), 0x04034B50u);
  EXPECT_EQ(Get16(zip, 4), 20);
  EXPECT_EQ(Get16(zip, 6), 0);
  EXPECT_EQ(Get16(zip, 8), 0);
  // The 32-bit read at 10 covers the time and date pair together. The CRC at 14 is the known
  // CRC-32 of "abc", matching the crc32 test's vector.
  EXPECT_EQ(Get32(zip, 10), 0x346E4B5Au);
  EXPECT_EQ(Get32(zip, 14), 0x352441C2u);
  EXPECT_EQ(Get32(zip, 18), 3u);
  EXPECT_EQ(Get32(zip, 22), 3u);
  EXPECT_EQ(Get16(zip, 26), 5);
  EXPECT_EQ(Get16(zip, 28), 17);
  EXPECT_EQ(std::string(zip.begin() + 30, zip.begin() + 35), "a.zip");
  // Extended-timestamp extra field: tag "UT", 13 data bytes, flag byte 7, then the modification
  // and access times checked next.
  EXPECT_EQ(Bytes(zip.begin() + 35, zip.begin() + 40), (Bytes{0x55, 0x54, 13, 0, 0x07}));
  EXPECT_EQ(Get32(zip, 40), 1142328412u);
  EXPECT_EQ(Get32(zip, 44), 1142328000u);
  EXPECT_EQ(std::string(zip.begin() + 52, zip.begin() + 55), "abc");
  // Central directory at 55: 60 bytes.
  EXPECT_EQ(Get32(zip, 55), 0x02014B50u);
  // The central record must repeat the local header's version needed, flags, method, CRC and
  // sizes. Version made by is pinned as a whole.
  EXPECT_EQ(Get16(zip, 59), 0x0B17);
  EXPECT_EQ(Get16(zip, 61), 20);
  EXPECT_EQ(Get16(zip, 63), 0);
  EXPECT_EQ(Get16(zip, 65), 0);
  EXPECT_EQ(Get32(zip, 67), 0x346E4B5Au);
  EXPECT_EQ(Get32(zip, 71), 0x352441C2u);
  EXPECT_EQ(Get32(zip, 75), 3u);
  EXPECT_EQ(Get32(zip, 79), 3u);
  EXPECT_EQ(Get16(zip, 83), 5);
  EXPECT_EQ(Get16(zip, 85), 9);
  EXPECT_EQ(Get16(zip, 87), 0);
  EXPECT_EQ(Get16(zip, 89), 0);
  EXPECT_EQ(Get16(zip, 91), 0);
  // External attributes are pinned as a whole. The local header offset at 97 is 0 because the only
  // entry starts the file.
  EXPECT_EQ(Get32(zip, 93), 0x81800020u);
  EXPECT_EQ(Get32(zip, 97), 0u);
  EXPECT_EQ(std::string(zip.begin() + 101, zip.begin() + 106), "a.zip");
  // The central copy of the timestamp field carries 5 data bytes: the same flag byte and the
  // modification time only.
  EXPECT_EQ(Bytes(zip.begin() + 106, zip.begin() + 111), (Bytes{0x55, 0x54, 5, 0, 0x07}));
  EXPECT_EQ(Get32(zip, 111), 1142328412u);
  // End record at 115.
  EXPECT_EQ(Get32(zip, 115), 0x06054B50u);
  EXPECT_EQ(Get16(zip, 119), 0);
  EXPECT_EQ(Get16(zip, 121), 0);
  EXPECT_EQ(Get16(zip, 123), 1);
  EXPECT_EQ(Get16(zip, 125), 1);
  // The directory size of 60 is 46 fixed bytes plus 5 of name plus 9 of extra. It starts at 55,
  // right after the 3 data bytes.
  EXPECT_EQ(Get32(zip, 127), 60u);
  EXPECT_EQ(Get32(zip, 131), 55u);
  EXPECT_EQ(Get16(zip, 135), 0);
}

TEST_F(ArchiveWriterTest, StoredAndDeflatedEntriesAgreeAcrossHeaders) {
  const Bytes text = TextBytes(50000, 1);
  device_.Write("text", text);
  const ArchiveHandle archive = ArchiveCreate(Out());
  ASSERT_EQ(ArchiveAddFile(archive, u"notes.txt", ZipTestDevice::Device("text")), ArchiveResult::Ok);
  ASSERT_EQ(ArchiveAddFile(archive, u"notes.GZ", ZipTestDevice::Device("text")), ArchiveResult::Ok);
  ASSERT_EQ(ArchiveAddFile(archive, u"notes.txt", ZipTestDevice::Device("text")), ArchiveResult::Ok);
  ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
  const ZipArchive zip = ReadZip(Archive());
  ASSERT_TRUE(zip.ok) << zip.error;
  ASSERT_EQ(zip.entries.size(), 3u);
  // The same text goes in three times. The .GZ entry is expected stored with flags 0, while both
  // .txt entries are deflated with flag bit 1 set. Version fields and data must match for every
  // entry.
  const std::uint16_t methods[] = {8, 0, 8};
  const std::uint16_t flags[] = {0x0002, 0x0000, 0x0002};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ZipEntry& e = zip.entries[i];
    EXPECT_EQ(e.method, methods[i]);
    EXPECT_EQ(e.flags, flags[i]);
    EXPECT_EQ(e.version_made_by, 0x0B17);
    EXPECT_EQ(e.version_needed, 20);
    EXPECT_EQ(e.data, text);
    ASSERT_EQ(e.local_extra.size(), 17u);
    ASSERT_EQ(e.central_extra.size(), 9u);
    // Offset 5 skips the 2-byte tag, the 2-byte size and the flag byte, landing on the
    // modification time in both fields.
    EXPECT_EQ(Get32(e.central_extra, 5), Get32(e.local_extra, 5));
  }
  // Deflating the repetitive text must at least halve it. A duplicate name is accepted, and both
  // entries are kept.
  EXPECT_LT(zip.entries[0].compressed_size, text.size() / 2);
  EXPECT_EQ(zip.entries[0].name, zip.entries[2].name);
}

TEST_F(ArchiveWriterTest, EntryNames) {
  struct Row {
    const char* what;
    Text name;
    ArchiveResult result;
    std::string stored;
    std::uint16_t flags;
  };
  // Backslashes become slashes. Leading separators, a letter followed by a colon, and any ..
  // component are refused. Dots inside names and hidden names pass. Flag bit 11, for UTF-8 names,
  // is added only for the non-ASCII name.
  const Row rows[] = {
      {"backslashes", u"dir\\sub\\a.txt", ArchiveResult::Ok, "dir/sub/a.txt", 0x0002},
      {"leading backslash", u"\\lead.txt", ArchiveResult::BadArgument, "", 0},
      {"leading slash", u"/etc/passwd", ArchiveResult::BadArgument, "", 0},
      {"drive letter", u"C:\\boot.ini", ArchiveResult::BadArgument, "", 0},
      {"drive-relative", u"c:x.txt", ArchiveResult::BadArgument, "", 0},
      {"digit before a colon is no drive", u"1:x.txt", ArchiveResult::Ok, "1:x.txt", 0x0002},
      {"climbs out", u"..\\x.txt", ArchiveResult::BadArgument, "", 0},
      {"climbs out in the middle", u"a/../../x.txt", ArchiveResult::BadArgument, "", 0},
      {"ends climbing", u"a\\..", ArchiveResult::BadArgument, "", 0},
      {"only ..", u"..", ArchiveResult::BadArgument, "", 0},
      {"dots inside a name", u"a..b/...", ArchiveResult::Ok, "a..b/...", 0x0002},
      {"hidden name", u".profile", ArchiveResult::Ok, ".profile", 0x0002},
      {"non-ASCII", u"备份\\名字.txt", ArchiveResult::Ok, "备份/名字.txt", 0x0802},
      {"259 bytes", Text(255, u'n') + u".bin", ArchiveResult::Ok, std::string(255, 'n') + ".bin",
       0x0002},
      {"260 bytes", Text(256, u'n') + u".bin", ArchiveResult::BadArgument, "", 0},
      {"87 CJK characters are 261 bytes", Text(87, u'名'), ArchiveResult::BadArgument, "", 0},
      {"empty", u"", ArchiveResult::BadArgument, "", 0},
  };
  device_.Write("src", TextBytes(300, 2));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets a fresh archive over out.zip. It is closed even after a refused add, so the
    // reader below always sees a complete file, empty for refused names.
    const ArchiveHandle archive = ArchiveCreate(Out());
    EXPECT_EQ(ArchiveAddFile(archive, row.name, ZipTestDevice::Device("src")), row.result);
    ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
    const ZipArchive zip = ReadZip(Archive());
    ASSERT_TRUE(zip.ok) << zip.error;
    if (row.result != ArchiveResult::Ok) {
      EXPECT_TRUE(zip.entries.empty());
      continue;
    }
    ASSERT_EQ(zip.entries.size(), 1u);
    EXPECT_EQ(zip.entries[0].name, row.stored);
    EXPECT_EQ(zip.entries[0].flags, row.flags);
  }
}

TEST_F(ArchiveWriterTest, MissingSourceLeavesTheArchiveAsItWas) {
  device_.Write("a", TextBytes(1000, 1));
  device_.Write("b", RandomBytes(1000, 2));
  const ArchiveHandle archive = ArchiveCreate(Out());
  ASSERT_EQ(ArchiveAddFile(archive, u"a", ZipTestDevice::Device("a")), ArchiveResult::Ok);
  // Unfinished lists the device's in-progress files. After one add, the archive under construction
  // must be the only one.
  const std::vector<std::string> unfinished = device_.Unfinished();
  ASSERT_EQ(unfinished.size(), 1u);
  const Bytes before = device_.Read(unfinished[0]);
  ASSERT_FALSE(before.empty());
  // A source that cannot be opened must leave the partly written archive unchanged byte for byte,
  // and later adds must still succeed.
  EXPECT_EQ(ArchiveAddFile(archive, u"gone", ZipTestDevice::Device("missing")),
            ArchiveResult::CannotOpen);
  EXPECT_EQ(device_.Read(unfinished[0]), before);
  ASSERT_EQ(ArchiveAddFile(archive, u"b", ZipTestDevice::Device("b")), ArchiveResult::Ok);
  ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
  const ZipArchive zip = ReadZip(Archive());
  ASSERT_TRUE(zip.ok) << zip.error;
  ASSERT_EQ(zip.entries.size(), 2u);
  // The refused entry leaves no trace, so b is the second entry.
  EXPECT_EQ(zip.entries[1].name, "b");
}

TEST_F(ArchiveWriterTest, CreateReplacesAFileOnlyAtTheCloseAndHoldsItAlone) {
  const Bytes old = RandomBytes(5000, 3);
  device_.Write("out.zip", old);
  device_.Write("src", TextBytes(3000, 1));
  const ArchiveHandle archive = ArchiveCreate(Out());
  ASSERT_NE(archive, nullptr);
  // While the first writer holds out.zip, a second writer on the same path gets no handle.
  EXPECT_EQ(ArchiveCreate(Out()), nullptr);
  // The old file is held: it can be neither added nor opened by another writer.
  EXPECT_EQ(ArchiveAddFile(archive, u"self", Out()), ArchiveResult::CannotOpen);
  ASSERT_EQ(ArchiveAddFile(archive, u"src.txt", ZipTestDevice::Device("src")), ArchiveResult::Ok);
  // Until the close, out.zip still has its old bytes. Afterwards it is a valid archive and no
  // unfinished file remains.
  EXPECT_EQ(Archive(), old);
  ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
  const ZipArchive zip = ReadZip(Archive());
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(zip.entries.size(), 1u);
  EXPECT_TRUE(device_.Unfinished().empty());
}

TEST_F(ArchiveWriterTest, CreateRefusesWhatItCouldNotReplace) {
  // Three paths Create cannot use: one inside a missing folder, one naming a directory, and one
  // held open by a handle that shares reading only.
  std::filesystem::create_directory(device_.Host("folder.zip"));
  device_.Write("held.zip", RandomBytes(100, 1));
  File holder;
  ASSERT_TRUE(holder.Open(ZipTestDevice::Device("held.zip"), FileAccess::Read, FileShare::Read,
                          FileDisposition::OpenExisting));
  for (const char* path : {"no such folder/out.zip", "folder.zip", "held.zip"}) {
    SCOPED_TRACE(path);
    const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device(path));
    EXPECT_EQ(archive, nullptr);
    // Discard is called on each result, here null. The held file's bytes and the device must stay
    // untouched.
    ArchiveDiscard(archive);
  }
  EXPECT_EQ(device_.Read("held.zip"), RandomBytes(100, 1));
  EXPECT_TRUE(device_.Unfinished().empty());
}

// Nothing but an explicit close replaces the path: an archive whose owner goes out of scope,
// by an exception or an early return, is forgotten and the old file stays.
TEST_F(ArchiveWriterTest, LeavingTheScopeWithoutCloseDiscards) {
  const Bytes old = RandomBytes(5000, 4);
  device_.Write("out.zip", old);
  device_.Write("src", TextBytes(3000, 5));
  try {
    // ScopedArchive owns the handle. The throw leaves its scope without any close.
    ScopedArchive archive(ArchiveCreate(Out()));
    ASSERT_EQ(ArchiveAddFile(archive.get(), u"src.txt", ZipTestDevice::Device("src")),
              ArchiveResult::Ok);
    throw std::runtime_error("the caller gave up");
  } catch (const std::runtime_error&) {
  }
  // The old bytes survive and no unfinished file is left, so leaving the scope discarded the new
  // archive.
  EXPECT_EQ(Archive(), old);
  EXPECT_TRUE(device_.Unfinished().empty());
  {
    ScopedArchive archive(ArchiveCreate(Out()));
    ASSERT_EQ(ArchiveAddFile(archive.get(), u"src.txt", ZipTestDevice::Device("src")),
              ArchiveResult::Ok);
    // The explicit Close through the wrapper is what replaces out.zip. The later scope exit must
    // not undo it.
    EXPECT_EQ(archive.Close(), ArchiveResult::Ok);
  }
  EXPECT_EQ(ReadZip(Archive()).entries.size(), 1u);
}

TEST(ArchiveWithoutHandle, EveryOperationIsABadArgument) {
  // A null handle makes both add and close return BadArgument. ArchiveResultName returns the
  // enumerator's own spelling.
  EXPECT_EQ(ArchiveAddFile(nullptr, u"a", u"\\a"), ArchiveResult::BadArgument);
  EXPECT_EQ(ArchiveClose(nullptr), ArchiveResult::BadArgument);
  EXPECT_STREQ(ArchiveResultName(ArchiveResult::WriteFailed), "WriteFailed");
}
