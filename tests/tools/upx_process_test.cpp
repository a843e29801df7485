// The built upx.exe run for real, as the program runs it: the lock seen from another process
// while it works, and a start through the platform with a path that holds a blank. These wait in
// real time, a few hundred milliseconds at most when all is well.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file.h"
#include "platform/process.h"
#include "tools/upx/checksum.h"
#include "tools/upx/packed_image.h"
#include "tools/upx/packer_job.h"
#include "tools/upx/packed_form/trailer.h"
#include "upx_test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Text kFile = u"\\My Documents\\a b.exe";
constexpr auto kPatience = 20s;  // only reached when something is broken

// True when /proc/locks shows process `pid` holding an exclusive flock on the inode: seen this way,
// without opening the file, so looking cannot disturb the packer's own open.
bool HoldsExclusiveLock(pid_t pid, const std::string& host_path) {
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0) return false;
  std::string inode = std::to_string(st.st_ino);
  inode.insert(inode.begin(), ':');  // not ":" + ...: g++ 12 at -O3 warns falsely on that
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, owner, where;
    fields >> number >> kind >> advisory >> mode >> owner >> where;
    if (kind == "FLOCK" && mode == "WRITE" && owner == std::to_string(pid) &&
        where.ends_with(inode))
      return true;
  }
  return false;
}

TEST(PackerProcess, HoldsTheFileSoThatAnotherProcessCannotOpenItUntilDone) {
  TempDevice device;
  const Bytes elf = SampleElf();
  WriteHostFile(device.Host(kFile), elf);
  const pid_t child = Spawn({KIVANO_UPX_EXE, "-9", "\\My Documents\\a b.exe"},
                            {"KIVANO_ROOT=" + device.Root(), "KIVANO_UPX_DELAY_MS=300"});
  ASSERT_GT(child, 0);

  int status = 0;
  bool probed = false;
  for (const auto give_up = Clock::now() + kPatience; Clock::now() < give_up;) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (!probed && HoldsExclusiveLock(child, device.Host(kFile))) {
      probed = true;
      File other;
      EXPECT_FALSE(other.Open(kFile, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting));
      EXPECT_FALSE(device.Exists(kTraceLogPath)) << "the signal comes after the file is let go";
    }
    std::this_thread::sleep_for(5ms);
  }
  if (!WIFEXITED(status)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "upx.exe did not end";
  }
  EXPECT_TRUE(probed) << "the lock was never seen";
  EXPECT_EQ(WEXITSTATUS(status), kPackerDone);
  File after;
  EXPECT_TRUE(after.Open(kFile, FileAccess::Read, FileShare::None, FileDisposition::OpenExisting));
  after.Close();
  EXPECT_EQ(ReadHostFile(device.Host(kFile)), PackProgram(elf, PackLevel::Best).image);
  EXPECT_TRUE(device.Exists(kTraceLogPath));
}

TEST(PackerProcess, StartedLikeTheProgramDoesItGetsThePathWhole) {
  TempDevice device;
  const Bytes elf = SampleElf();
  WriteHostFile(device.Host(kFile), elf);
  const Text program = u"\\Program Files\\Kivano\\upx.exe";
  std::filesystem::create_directories(device.Root() + "/Program Files/Kivano");
  std::filesystem::copy_file(KIVANO_UPX_EXE, device.Host(program));
  setenv("KIVANO_ROOT", device.Root().c_str(), 1);

  ASSERT_TRUE(StartProgram(program, u"-1 --compress-icons=0 \"\\My Documents\\a b.exe\""));
  // The log appears empty and then fills; wait for both of its lines.
  const std::string expected_start = "packing (-1) \\My Documents\\a b.exe, icons not compressed\r\n";
  std::string log;
  for (const auto give_up = Clock::now() + kPatience; Clock::now() < give_up;) {
    if (device.Exists(kTraceLogPath)) {
      const Bytes b = ReadHostFile(device.Host(kTraceLogPath));
      log.assign(b.begin(), b.end());
      if (log.size() > expected_start.size() && log.ends_with("\r\n")) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  unsetenv("KIVANO_ROOT");
  EXPECT_TRUE(log.starts_with(expected_start)) << log;
  EXPECT_NE(log.find("\r\npacked " + std::to_string(elf.size()) + " -> "), std::string::npos) << log;
  EXPECT_EQ(ReadHostFile(device.Host(kFile)), PackProgram(elf, PackLevel::Fast).image);
}

// A trailer sound in itself may still claim an original of 4 GiB that its stream cannot give.
// Unpacking it must neither end the packer without its end signal where memory is short (the
// program would wait for that signal in vain) nor fill gigabytes before the stream runs out.
TEST(PackerProcess, AClaimOfAHugeOriginalIsRefusedWithoutTheMemory) {
  Bytes crafted = PackProgram(SampleElf(), PackLevel::Fast).image;
  std::uint8_t* trailer = crafted.data() + crafted.size() - kTrailerSize;
  const auto put32 = [](std::uint8_t* at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(value >> (8 * k));
  };
  put32(trailer + kTrailerOriginalSize, 0xFFFFFFF0u);
  put32(trailer + kTrailerCrc, Crc32({trailer, kTrailerCrc}));
  const struct {
    const char* name;
    const char* shell_prefix;
    int exit_code;
    std::string message;
  } cases[] = {
      {"256 MiB of address space", "ulimit -v 262144; ", kPackerFailed,
       "error: not enough memory for \\My Documents\\a b.exe; left unchanged"},
      {"no limit", "", kPackerRefused, "refused: \\My Documents\\a b.exe has damaged packed data; left unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
    if (*c.shell_prefix) continue;  // the address sanitizer reserves more address space than that
#endif
    TempDevice device;
    WriteHostFile(device.Host(kFile), crafted);
    const pid_t child = Spawn({"/bin/sh", "-c", std::string(c.shell_prefix) + "exec \"$0\" -d \"$1\"",
                               KIVANO_UPX_EXE, "\\My Documents\\a b.exe"},
                              {"KIVANO_ROOT=" + device.Root()});
    ASSERT_GT(child, 0);
    int status = 0;
    rusage usage {};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    // A quarter of what the trailer claims: the address sanitizer's shadow of the room is an eighth.
    EXPECT_LT(usage.ru_maxrss, 1024 * 1024) << "kilobytes touched to refuse a file of " << crafted.size();
    ASSERT_TRUE(device.Exists(kTraceLogPath));
    const Bytes log = ReadHostFile(device.Host(kTraceLogPath));
    EXPECT_NE(std::string(log.begin(), log.end()).find(c.message + "\r\n"), std::string::npos);
    EXPECT_TRUE(ReadHostFile(device.Host(kFile)) == crafted);
  }
}

// -d gives back an original far larger than its packed form; it must hold it once, not once to
// decode and once more to write.
TEST(PackerProcess, UnpackingHoldsTheOriginalOnce) {
  // The peak memory of unpacking a program that ends in `zeros` zeros, which are a hole in the
  // file, packed by upx.exe.
  const Bytes elf = SampleElf();
  const auto peak = [&elf](std::size_t zeros) -> long {
    TempDevice device;
    const std::string host = device.Host(kFile);
    WriteHostFile(host, elf);
    if (truncate(host.c_str(), static_cast<off_t>(elf.size() + zeros)) != 0) return -1;
    const std::vector<std::string> root = {"KIVANO_ROOT=" + device.Root()};
    const int packed = RunToEnd({KIVANO_UPX_EXE, "-1", "\\My Documents\\a b.exe"}, root);
    EXPECT_TRUE(WIFEXITED(packed) && WEXITSTATUS(packed) == kPackerDone) << "status " << packed;
    // Its own high-water mark, read while it holds the result, before writing it: the fork's copy
    // of this process, which its wait status would count, is not in it.
    std::vector<std::string> delayed = root;
    delayed.push_back("KIVANO_UPX_DELAY_MS=200");
    const pid_t child = Spawn({KIVANO_UPX_EXE, "-d", "\\My Documents\\a b.exe"}, delayed);
    if (child <= 0) return -1;
    long high_water = 0;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      std::ifstream report("/proc/" + std::to_string(child) + "/status");
      for (std::string line; std::getline(report, line);)
        if (line.starts_with("VmHWM:")) high_water = std::max(high_water, std::stol(line.substr(6)) * 1024);
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kPackerDone) << "status " << status;
    const Bytes back = ReadHostFile(host);
    EXPECT_TRUE(back.size() == elf.size() + zeros && std::equal(elf.begin(), elf.end(), back.begin()) &&
                std::all_of(back.begin() + static_cast<std::ptrdiff_t>(elf.size()), back.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << "given back as it was";
    return high_water;
  };
  const std::size_t zeros = std::size_t{16} << 20;
  const long baseline = peak(0);
  const long held = peak(zeros) - baseline;
  ASSERT_GT(baseline, 0);
  EXPECT_GT(held, static_cast<long>(zeros / 2)) << "the measure must see the unpacking itself";
  // Once is the size and a little; the address sanitizer's shadow adds an eighth.
  EXPECT_LT(held, static_cast<long>(zeros * 5 / 4)) << "bytes held to unpack " << zeros << " more";
}

// A device path may hold control characters; on the terminal upx.exe shows them escaped, while
// the trace log, which the program reads, keeps the path as it is.
TEST(PackerProcess, ShowsControlCharactersOfAPathEscaped) {
  TempDevice device;
  const std::string odd = "\\My Documents\\\x1b]0;owned\x07\xc2\x9b" "a.exe";
  const std::string host = device.Root() + "/My Documents/\x1b]0;owned\x07\xc2\x9b" "a.exe";
  WriteHostFile(host, SampleElf());
  const std::string err = device.Root() + "/err";
  const int status = RunToEnd({"/bin/sh", "-c", "exec \"$0\" -1 \"$1\" 2>\"$2\"", KIVANO_UPX_EXE, odd, err},
                              {"KIVANO_ROOT=" + device.Root()});
  // No name of the phone holds them, and the refusal that says so names the path.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kPackerFailed) << status;
  const Bytes shown = ReadHostFile(err);
  EXPECT_EQ(std::string(shown.begin(), shown.end()),
            "upx.exe: packing (-1) \\My Documents\\\\x1B]0;owned\\x07\\x9Ba.exe\n"
            "upx.exe: error: \\My Documents\\\\x1B]0;owned\\x07\\x9Ba.exe is not a device path\n");
  const Bytes log = ReadHostFile(device.Host(kTraceLogPath));
  EXPECT_TRUE(std::string(log.begin(), log.end()).starts_with("packing (-1) " + odd + "\r\n"));
}

}  // namespace
