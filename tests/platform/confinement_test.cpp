// The device root is a wall: links in the device lead nowhere outside it, for every file and
// folder operation; FIFOs never hang an open; without openat2 no link is followed at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <map>

#include "platform/cfile.h"
#include "platform/device.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/host_path.h"
#include "platform/library.h"
#include "platform/process.h"
#include "tests/support/temp_device.h"

namespace fs = std::filesystem;

namespace {

// Everything about a host tree that an escaping write could change: each entry's type, mode,
// size, bytes or link target.
std::map<std::string, std::string> Snapshot(const std::string& top) {
  // Keyed by host path, so two snapshots compare equal only when they hold the same entries with
  // the same facts; any entry added or removed inside the tree changes the key set.
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    // symlink_status looks at the entry itself, so a link that becomes a file or a file that
    // becomes a link changes the recorded type.
    const fs::file_status st = fs::symlink_status(entry.path());
    std::string facts = std::to_string(static_cast<int>(st.type())) + " " +
                        std::to_string(static_cast<int>(st.permissions())) + " ";
    // The link's target text is recorded, so retargeting an existing link also shows as a change.
    if (fs::is_symlink(st)) {
      facts += fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(st)) {
      // The whole content is appended, so a truncation, an overwrite with "pwned" or an append all
      // alter the facts; folders carry only type and mode.
      std::ifstream in(entry.path(), std::ios::binary);
      facts.append(std::istreambuf_iterator<char>(in), {});
    }
    tree[entry.path().string()] = facts;
  }
  return tree;
}

// A tree outside the device that no operation on the device may touch.
class Canary {
 public:
  // The tree gives the operations their targets: secret.txt for a link to a file, dir for a link
  // to a folder, dir/inner.txt for copies, deletes and renames, and dir/sub for folder removal.
  explicit Canary(const std::string& top) : top_(top) {
    fs::create_directories(top_ + "/dir/sub");
    std::ofstream(top_ + "/secret.txt") << "secret";
    std::ofstream(top_ + "/dir/inner.txt") << "inner";
    // The baseline is taken only after everything is written, so Untouched compares against the
    // finished tree.
    before_ = Snapshot(top_);
  }
  // Removing the whole tree also clears anything an escaping operation might have created there.
  ~Canary() { fs::remove_all(top_); }
  const std::string& top() const { return top_; }
  // A file created through a link, such as dir/made or dir/created.exe, adds a key and makes this
  // false.
  bool Untouched() const { return Snapshot(top_) == before_ && fs::exists(top_ + "/secret.txt"); }

 private:
  std::string top_;
  std::map<std::string, std::string> before_;
};

struct LinkCase {
  const char* name;
  const char16_t* link;  // device path of the link the operations go through
  // Runs after the device exists and after \Storage\mine.exe is written, so the \Storage folder is
  // already there to hold the link.
  std::function<void(const TempDevice&, const Canary&)> make;
};

// The target is stored verbatim; a relative target is resolved by the host against the folder
// holding the link.
void Link(const std::string& target, const std::string& at) { fs::create_symlink(target, at); }

const LinkCase kLinkCases[] = {
    {"link to an outside file", u"\\Storage\\x.exe",
     [](const TempDevice& d, const Canary& c) { Link(c.top() + "/secret.txt", d.Host(u"\\Storage\\x.exe")); }},
    {"link to an outside folder", u"\\Storage\\dir",
     [](const TempDevice& d, const Canary& c) { Link(c.top() + "/dir", d.Host(u"\\Storage\\dir")); }},
    {"relative link climbing out", u"\\Storage\\up",
     [](const TempDevice& d, const Canary& c) {
       // The canary sits beside the root, at root plus "-outside". With root /t/dev, the link
       // /t/dev/Storage/up targets ../../dev-outside/dir, which the host resolves to
       // /t/dev-outside/dir.
       Link("../../" + fs::path(c.top()).filename().string() + "/dir", d.Host(u"\\Storage\\up"));
     }},
    {"dangling link", u"\\Storage\\new.exe",
     [](const TempDevice& d, const Canary& c) { Link(c.top() + "/dir/created.exe", d.Host(u"\\Storage\\new.exe")); }},
    {"chain of links", u"\\Storage\\chain",
     [](const TempDevice& d, const Canary& c) {
       // The outside target is two hops away: chain points to chain2 relatively, and chain2 points
       // out.
       Link(c.top() + "/dir", d.Host(u"\\Storage\\chain2"));
       Link("chain2", d.Host(u"\\Storage\\chain"));
     }},
    {"loop", u"\\Storage\\loop",
     [](const TempDevice& d, const Canary&) { Link("loop", d.Host(u"\\Storage\\loop")); }},
    {"\\Temp a link", u"\\Temp",
     [](const TempDevice& d, const Canary& c) { Link(c.top() + "/dir", d.Host(u"\\Temp")); }},
    {"trace log a link", u"\\Storage\\wcetrace.log",
     [](const TempDevice& d, const Canary& c) { Link(c.top() + "/secret.txt", d.Host(u"\\Storage\\wcetrace.log")); }},
    {"link reached in another letter case", u"\\STORAGE\\DIR",
     [](const TempDevice& d, const Canary& c) { Link(c.top() + "/dir", d.Host(u"\\Storage\\dir")); }},
};

struct Operation {
  const char* name;
  std::function<bool(const Text& path)> run;  // true when the operation claims success
};

// With write access, success means the open worked and all 5 bytes went through. A read counts as
// success as soon as the open works.
bool OpenAndWrite(const Text& path, FileAccess access, FileDisposition disposition) {
  File file;
  if (!file.Open(path, access, FileShare::None, disposition)) return false;
  return access == FileAccess::Read || file.Write("pwned", 5) == 5;
}

// Each run gets the link's device path; folder operations append names that exist in the canary's
// dir (inner.txt, sub), so an escape would hit a real target.
const Operation kOperations[] = {
    {"open for reading", [](const Text& p) { return OpenAndWrite(p, FileAccess::Read, FileDisposition::OpenExisting); }},
    {"open existing for writing", [](const Text& p) { return OpenAndWrite(p, FileAccess::Write, FileDisposition::OpenExisting); }},
    {"create always", [](const Text& p) { return OpenAndWrite(p, FileAccess::Write, FileDisposition::CreateAlways); }},
    {"open always", [](const Text& p) { return OpenAndWrite(p, FileAccess::ReadWrite, FileDisposition::OpenAlways); }},
    {"create new", [](const Text& p) { return OpenAndWrite(p, FileAccess::Write, FileDisposition::CreateNew); }},
    {"CFile create", [](const Text& p) {
       CFile file;
       return file.Open(p, CFile::modeCreate | CFile::modeWrite) != FALSE;
     }},
    {"attributes", [](const Text& p) { return GetFileAttributes(p) != kInvalidAttributes; }},
    {"folder listing", [](const Text& p) { return !FindFiles(p + u"\\*.*").empty(); }},
    {"create folder", [](const Text& p) { return CreateDirectory(p + u"\\made"); }},
    {"remove folder", [](const Text& p) { return RemoveDirectory(p + u"\\sub"); }},
    {"copy onto", [](const Text& p) { return CopyFile(u"\\Storage\\mine.exe", p, false); }},
    {"copy into", [](const Text& p) { return CopyFile(u"\\Storage\\mine.exe", p + u"\\inner.txt", false); }},
    {"copy from", [](const Text& p) { return CopyFile(p, u"\\Storage\\copy.exe", false); }},
    {"delete inside", [](const Text& p) { return DeleteFile(p + u"\\inner.txt"); }},
    {"rename into", [](const Text& p) { return MoveFileReplace(u"\\Storage\\mine.exe", p + u"\\inner.txt"); }},
    {"rename out of", [](const Text& p) { return MoveFileReplace(p + u"\\inner.txt", u"\\Storage\\got.txt"); }},
};

}  // namespace

TEST(Confinement, NoOperationReachesThroughALinkOutOfTheRoot) {
  for (const LinkCase& link : kLinkCases) {
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(std::string(link.name) + " / " + op.name);
      // A fresh device and canary for each of the 9×16 = 144 pairs, so no earlier operation's
      // effects carry over.
      TempDevice device;
      const Canary canary(device.root() + "-outside");
      device.Write(u"\\Storage\\mine.exe", "mine");
      link.make(device, canary);
      // A claimed success fails the test even when the canary stayed intact.
      EXPECT_FALSE(op.run(link.link)) << "reported success";
      EXPECT_TRUE(canary.Untouched());
      // mine.exe is the source of the copy and rename operations; a refused rename must leave it
      // where it is, with its content.
      EXPECT_EQ(device.Read(u"\\Storage\\mine.exe"), "mine");
    }
  }
}

TEST(Confinement, TheLinkItselfCanBeDeletedOrReplacedButNeverItsTarget) {
  TempDevice device;
  const Canary canary(device.root() + "-outside");
  // create_symlink does not make parent folders, so \Storage must exist before the links are
  // planted.
  device.MakeFolder(u"\\Storage");
  Link(canary.top() + "/secret.txt", device.Host(u"\\Storage\\a.lnk"));
  Link(canary.top() + "/secret.txt", device.Host(u"\\Storage\\b.lnk"));
  device.Write(u"\\Storage\\new.exe", "new");
  EXPECT_TRUE(IsSymbolicLink(u"\\Storage\\a.lnk"));
  EXPECT_EQ(FindFiles(u"\\Storage\\a.lnk").size(), 1u);  // the search sees the link as an entry
  EXPECT_TRUE(DeleteFile(u"\\Storage\\a.lnk"));
  // The replace acts on the link entry: afterwards b.lnk holds the moved file's bytes, while the
  // canary checks that secret.txt kept its own.
  EXPECT_TRUE(MoveFileReplace(u"\\Storage\\new.exe", u"\\Storage\\b.lnk"));
  EXPECT_EQ(device.Read(u"\\Storage\\b.lnk"), "new");
  EXPECT_TRUE(canary.Untouched());
}

TEST(Confinement, ProgramsAndLibrariesAreNotReachedThroughALinkOut) {
  TempDevice device;
  device.MakeFolder(u"\\Windows");
  // Both links point to absolute host paths outside the root, so the load and the start must be
  // refused.
  Link(MARKER_WINDOWS, device.Host(u"\\Windows\\marker.dll"));
  Link("/bin/true", device.Host(u"\\Windows\\true.exe"));
  EXPECT_EQ(LoadLibrary(u"\\Windows\\marker.dll"), nullptr);
  EXPECT_FALSE(StartProgram(u"\\Windows\\true.exe", u""));
  fs::remove(device.Host(u"\\Windows\\marker.dll"));
  fs::copy_file(MARKER_WINDOWS, device.Host(u"\\Windows\\real.dll"));
  // The same name now links to a copy inside the root and loads. The earlier refusal came from
  // where the link led, not from the name being a link.
  Link("real.dll", device.Host(u"\\Windows\\marker.dll"));
  HMODULE inside = LoadLibrary(u"\\Windows\\marker.dll");
  EXPECT_NE(inside, nullptr);
  FreeLibrary(inside);
}

// A folder on the way swapped, again and again, for a link out of the device while programs
// start and libraries load: what runs or loads is only ever what the confined resolution found,
// never what the path's text leads to a moment later.
TEST(Confinement, ASwapDuringAStartOrLoadNeverLeadsOut) {
  TempDevice device;
  const std::string outside = device.root() + "-outside";
  fs::create_directories(outside);
  // Only the outside script leaves a trace, by creating "escaped". The inside script runs ":",
  // which does nothing.
  std::ofstream(outside + "/app.exe") << "#!/bin/sh\ntouch '" << outside << "/escaped'\n";
  fs::copy_file(MARKER_PROGRAM, outside + "/marker.dll");
  device.Write(u"\\Storage\\app.exe", "#!/bin/sh\n:\n");
  fs::copy_file(MARKER_WINDOWS, device.Host(u"\\Storage\\marker.dll"));
  // Both scripts are made executable, so only the confinement can keep the outside one from
  // running.
  for (const std::string& program : {outside + "/app.exe", device.Host(u"\\Storage\\app.exe")})
    chmod(program.c_str(), 0755);
  // A link at the root leads out; swapping it with \Storage makes \Storage alternate between the
  // real folder and a link to outside.
  Link(outside, device.Host(u"\\swap"));
  std::atomic<bool> stop = false;
  std::thread flipper([&] {
    const std::string root = device.root();
    // Each state lasts about as long as a resolution takes, shorter than a start.
    while (!stop) {
      // RENAME_EXCHANGE swaps both names atomically, so both exist at every moment and only what
      // they refer to changes.
      renameat2(AT_FDCWD, (root + "/Storage").c_str(), AT_FDCWD, (root + "/swap").c_str(),
                RENAME_EXCHANGE);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // Until enough starts and loads got past the resolution to meet a swap before they ran.
  int loaded_outside = 0, started = 0, loaded = 0;
  // At most 5000 rounds, ending early once 30 starts and 30 loads have succeeded. Attempts refused
  // while \Storage is the link count for nothing.
  for (int i = 0; i < 5000 && (started < 30 || loaded < 30); ++i) {
    started += StartProgram(u"\\Storage\\app.exe", u"") ? 1 : 0;
    if (HMODULE module = LoadLibrary(u"\\Storage\\marker.dll")) {
      ++loaded;
      const auto marker = reinterpret_cast<const char* (*)()>(GetProcAddress(module, "KivanoMarker"));
      // Any load whose marker function answers something other than "windows" counts as loaded
      // from the outside copy.
      if (marker != nullptr && std::string(marker()) != "windows") ++loaded_outside;
      FreeLibrary(module);
    }
  }
  stop = true;
  // The flipper is joined before the checks, so no swap happens while the results are read.
  flipper.join();
  // Started scripts may still be running, so the wait gives any escaped one time to create its
  // file before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the started scripts end
  EXPECT_FALSE(fs::exists(outside + "/escaped"));
  EXPECT_EQ(loaded_outside, 0);
  fs::remove_all(outside);
}

TEST(Confinement, LinksInsideTheRootAreFollowedThere) {
  TempDevice device;
  device.Write(u"\\Storage\\Real\\App.exe", "app");
  // The host would read this absolute target from its own root; the device resolves it from the
  // device root, which leads to \Storage\Real.
  Link("/Storage/Real", device.Host(u"\\Storage\\abs"));  // absolute: from the device's root
  Link("Real/App.exe", device.Host(u"\\Storage\\rel.exe"));
  // Six ".." steps from \Storage go far above the root; each step past the root stays there, so
  // the link still reaches \Storage\Real.
  Link("../../../../../../Storage/Real", device.Host(u"\\Storage\\clamped"));  // ".." stops at the root
  for (const Text path : {u"\\Storage\\abs\\App.exe", u"\\storage\\ABS\\app.EXE", u"\\Storage\\rel.exe",
                          u"\\Storage\\clamped\\App.exe"}) {
    SCOPED_TRACE(ToUtf8(path));
    File file;
    ASSERT_TRUE(file.Open(path, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting));
    char bytes[8] = {};
    // Three bytes, the length of "app", through each of the four paths.
    EXPECT_EQ(file.Read(bytes, sizeof bytes), std::optional<std::size_t>(3));
    EXPECT_EQ(GetFileAttributes(path), kAttrArchive);
  }
  // The source goes through rel.exe and the destination through abs, so the copy lands in
  // \Storage\Real.
  EXPECT_TRUE(CopyFile(u"\\Storage\\rel.exe", u"\\Storage\\abs\\Copy.exe", false));
  EXPECT_EQ(device.Read(u"\\Storage\\Real\\Copy.exe"), "app");
  // The two entries are App.exe and the new Copy.exe.
  EXPECT_EQ(FindFiles(u"\\Storage\\abs\\*.*").size(), 2u);
}

TEST(Confinement, WithoutOpenat2NoLinkIsFollowed) {
  TempDevice device;
  const Canary canary(device.root() + "-outside");
  device.Write(u"\\Storage\\Real\\App.exe", "app");
  Link("Real", device.Host(u"\\Storage\\inside"));
  Link(canary.top() + "/dir", device.Host(u"\\Storage\\outside"));
  SetOpenat2ForTesting(false);
  File file;
  // Without openat2, letter case is still ignored on a path that crosses no link.
  EXPECT_TRUE(file.Open(u"\\STORAGE\\real\\app.exe", FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting));
  file.Close();
  // Even a link that stays inside the root is refused in this mode.
  EXPECT_FALSE(file.Open(u"\\Storage\\inside\\App.exe", FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting));
  EXPECT_FALSE(CopyFile(u"\\Storage\\Real\\App.exe", u"\\Storage\\outside\\inner.txt", false));
  EXPECT_TRUE(FindFiles(u"\\Storage\\outside\\*.*").empty());
  EXPECT_EQ(GetFileAttributes(u"\\Storage\\inside"), kInvalidAttributes);
  // Restored before the final check, so the tests that follow run with openat2 again.
  SetOpenat2ForTesting(true);
  EXPECT_TRUE(canary.Untouched());
}

TEST(Confinement, OnlyRegularFilesAreFilesAndAFifoNeverHangs) {
  TempDevice device;
  device.MakeFolder(u"\\Storage");
  ASSERT_EQ(mkfifo(device.Host(u"\\Storage\\pipe.exe").c_str(), 0666), 0);
  Link("pipe.exe", device.Host(u"\\Storage\\to-pipe.exe"));
  // SIGALRM's default action ends the process.
  alarm(20);  // a hanging open fails the test instead of stalling the suite
  for (const Text path : {u"\\Storage\\pipe.exe", u"\\Storage\\to-pipe.exe"}) {
    SCOPED_TRACE(ToUtf8(path));
    for (const FileAccess access : {FileAccess::Read, FileAccess::Write, FileAccess::ReadWrite}) {
      File file;
      // errno is cleared so that a value left from an earlier call cannot satisfy the check.
      errno = 0;
      EXPECT_FALSE(file.Open(path, access, FileShare::None, FileDisposition::OpenExisting));
      // Each access mode, directly or through the link, is refused as access denied rather than
      // left waiting for the other end of the pipe.
      EXPECT_EQ(errno, EACCES);
    }
    CFile cfile;
    CFileException error;
    EXPECT_FALSE(cfile.Open(path, CFile::modeRead | CFile::shareExclusive, &error));
    EXPECT_EQ(error.m_cause, CFileException::accessDenied);
    EXPECT_EQ(GetFileAttributes(path), kInvalidAttributes);
    EXPECT_FALSE(CopyFile(path, u"\\Storage\\copy.exe", false));
  }
  // Cancels the pending alarm once every open has returned.
  alarm(0);
  // The listing leaves the FIFO out; the link to it is listed as the entry it is.
  const auto entries = FindFiles(u"\\Storage\\*.*");
  // Only the link is listed; the FIFO does not appear.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, u"to-pipe.exe");
  // A search naming the FIFO exactly finds nothing either.
  EXPECT_TRUE(FindFiles(u"\\Storage\\pipe.exe").empty());
}
