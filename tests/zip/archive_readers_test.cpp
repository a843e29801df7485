// Archives of a varied corpus read back by other programs: Python's zipfile (CRC checked),
// unzip -t and 7z t, and this suite's own strict reader.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "zip_test_device.h"
#include "zip/archive_writer.h"
#include "zip_reader.h"

namespace {

// Result of one shell command: its exit status and its combined output. The status stays -1 when
// popen fails.
struct Output {
  int status;
  std::string text;
};

Output RunCommand(const std::string& command) {
  Output out{-1, ""};
  // Appending 2>&1 folds the tool's error messages into text, so a failed expectation prints them
  // alongside the status.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> chunk{};
  // Reads 4096-byte chunks until fread returns 0, at end of output or on a read error.
  while (const std::size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) {
    out.text.append(chunk.data(), n);
  }
  // pclose returns the wait status, so 0 means the command ran and exited with 0.
  out.status = pclose(pipe);
  return out;
}

struct CorpusFile {
  std::u16string entry;
  std::string file;
  Bytes data;
};

// Ten entries of sizes 0, 1 and 2 bytes, a long run, text, random data and the test binary itself.
// The last is a mixed image of 2,000,000 text, 1,500,000 random and 500,000 zero bytes, 4,000,000
// bytes in all. Names use backslashes and non-ASCII characters.
std::vector<CorpusFile> Corpus() {
  Bytes several_mb = TextBytes(2000000, 1);
  const Bytes random = RandomBytes(1500000, 2);
  several_mb.insert(several_mb.end(), random.begin(), random.end());
  several_mb.resize(several_mb.size() + 500000, 0);
  return {
      {u"empty.txt", "f0", {}},
      {u"one.bin", "f1", {0x7F}},
      {u"two.bin", "f2", {0x00, 0x01}},
      {u"run.bin", "f3", Bytes(200000, 0xAA)},
      {u"docs\\readme.txt", "f4", TextBytes(100000, 3)},
      {u"random.dat", "f5", RandomBytes(100000, 4)},
      {u"bin\\program.exe", "f6", ExecutableBytes(4 << 20)},
      {u"big\\several-MB.img", "f7", several_mb},
      {u"备份\\说明 文件.txt", "f8", TextBytes(5000, 5)},
      {u"rooted\\copy.gz", "f9", RandomBytes(3000, 6)},
  };
}

}  // namespace

TEST(ArchiveReaders, VariedCorpusReadsBackEverywhere) {
  ZipTestDevice device;
  const std::vector<CorpusFile> corpus = Corpus();
  const ArchiveHandle archive = ArchiveCreate(ZipTestDevice::Device("corpus.zip"));
  ASSERT_NE(archive, nullptr);
  for (const CorpusFile& f : corpus) {
    device.Write(f.file, f.data);
    ASSERT_EQ(ArchiveAddFile(archive, f.entry, ZipTestDevice::Device(f.file)), ArchiveResult::Ok);
  }
  ASSERT_EQ(ArchiveClose(archive), ArchiveResult::Ok);
  const std::string path = device.Host("corpus.zip");

  // The strict reader must give the entries back in the order they were added, each with identical
  // data.
  const ZipArchive zip = ReadZip(device.Read("corpus.zip"));
  ASSERT_TRUE(zip.ok) << zip.error;
  ASSERT_EQ(zip.entries.size(), corpus.size());
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    EXPECT_TRUE(zip.entries[i].data == corpus[i].data) << zip.entries[i].name;
  }

  // testzip reads every entry and checks its CRC, returning the first bad name. The script exits 1
  // if there is one and prints the names in directory order. The path is single-quoted for the
  // shell.
  const Output python = RunCommand(
      "python3 -c \"import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "bad = z.testzip()\n"
      "print('\\n'.join(i.filename for i in z.infolist()))\n"
      "sys.exit(1 if bad else 0)\" '" + path + "'");
  EXPECT_EQ(python.status, 0) << python.text;
  std::string expected_names;
  // Expected listing: each name as UTF-8 with backslashes turned into slashes, one per line, in
  // the order added.
  for (const CorpusFile& f : corpus) {
    std::string name = ToUtf8(f.entry);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    expected_names += name + "\n";
  }
  EXPECT_EQ(python.text, expected_names);

  const Output unzip = RunCommand("unzip -t '" + path + "'");
  EXPECT_EQ(unzip.status, 0) << unzip.text;
  // Besides the exit status, each tool's success summary must appear in its output.
  EXPECT_NE(unzip.text.find("No errors detected"), std::string::npos) << unzip.text;

  const Output sevenzip = RunCommand("7z t '" + path + "'");
  EXPECT_EQ(sevenzip.status, 0) << sevenzip.text;
  EXPECT_NE(sevenzip.text.find("Everything is Ok"), std::string::npos) << sevenzip.text;
}
