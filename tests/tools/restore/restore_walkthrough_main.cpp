// Times kivano-restore on the backup archive of a packing run of 20 host executables (the real
// packer stand-in, fastest method) and reports its peak memory through /usr/bin/time -v. A
// measurement, not a test: run by hand (restore_walkthrough), not by CTest.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/main_dialog.h"
#include "platform/ui/mfc_testing.h"
#include "res/ids.h"
#include "res/resources.h"
#include "tests/run/run_device.h"
#include "tests/tools/fake_chooser.h"

namespace {

// Twenty host programs are copied onto the device as .exe files. Any that reads back empty on this
// host is skipped, so a run may pack fewer than twenty.
constexpr const char* kPrograms[] = {"ls",   "cat",  "grep", "sed",  "tar",   "gzip", "cp",
                                     "mv",   "rm",   "date", "df",   "du",    "head", "tail",
                                     "sort", "uniq", "wc",   "tr",   "touch", "find"};

// Streams the whole host file into a string through its buffer. A file that cannot be opened
// yields an empty string, which main takes to mean the program is absent.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One restore under /usr/bin/time -v: its wall time, its summary line and its peak memory line.
void TimedRestore(const char* label, const std::string& archive, const std::string& root) {
  // The time report sits beside the device root and is deleted once its lines are read.
  const std::string report = root + "-time.txt";
  // Flushing first keeps this program's own output ahead of the child's line on the shared stdout.
  std::fflush(stdout);
  // time writes its report into the file through -o, so that report never mixes with the one
  // restore line that tail lets through.
  const std::string command = "/usr/bin/time -v -o '" + report + "' '" KIVANO_RESTORE_EXE "' '" + archive +
                              "' --root '" + root + "' | tail -n 1";
  // The wall time also includes starting the shell and time itself, not only the restore.
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::istringstream lines(ReadHost(report));
  std::string line, facts;
  // Each report line is checked against the three facts. A match is appended after a ';' with its
  // leading blanks stripped, so every fact found adds one ';'-led item to the printed line.
  while (std::getline(lines, line))
    for (const char* fact : {"User time", "System time", "Maximum resident set size"})
      if (line.find(fact) != std::string::npos)
        (facts += ';') += line.substr(line.find_first_not_of(" \t"));  // not ";" + ...: g++ 12 -O3
  std::remove(report.c_str());
  std::printf("%s: %.3f s wall (status %d)%s\n", label, wall, status, facts.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  InitWindowSystemForTests();
  RegisterResources(&KivanoResources());
  RunDevice device;
  device.InstallPacker();
  device.InstallChooser();
  ScopedFakeChooser chooser(device.Host(u"\\Chooser"), {FakeChooserOk(u"\\My Documents\\backup.zip")});
  // originals and names stay index-aligned: entry i of each describes the same program.
  std::vector<std::string> originals, names;
  for (const char* name : kPrograms) {
    const std::string bytes = ReadHost(std::string("/usr/bin/") + name);
    if (bytes.empty()) continue;
    originals.push_back(bytes);
    names.push_back(name);
    device.Write(u"\\Storage\\Programs\\" + FromUtf8(name) + u".exe", bytes);
  }
  CKivanoDlg dlg;
  if (!dlg.Create()) return 1;
  // Every message box raised while packing is answered OK, so the start command runs through
  // without stopping. The responder is cleared straight after.
  SetMessageBoxResponder([](const Text&, UINT) { return IDOK; });
  std::size_t bytes_in = 0;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    // Column 3 holds the row's device folder, and it is the same folder every program was written
    // to.
    dlg.m_list.InsertItem(static_cast<int>(i), FromUtf8(names[i]) + u".exe");
    dlg.m_list.SetItemText(static_cast<int>(i), 3, u"\\Storage\\Programs\\");
    bytes_in += originals[i].size();
  }
  // The chooser was told to answer backup.zip in My Documents, which is where the archive is read
  // from once the command returns.
  dlg.SendCommand(ID_CMD_START);
  SetMessageBoxResponder({});
  const std::string archive = device.Host(u"\\My Documents\\backup.zip");
  std::printf("%zu files, %zu bytes; archive %zu bytes\n", originals.size(), bytes_in, ReadHost(archive).size());

  // The restore uses the same device root, so it writes back onto the programs' device paths that
  // are compared next.
  TimedRestore("restore, every file packed", archive, device.root());
  std::size_t same = 0;
  for (std::size_t i = 0; i < originals.size(); ++i)
    same += device.Read(u"\\Storage\\Programs\\" + FromUtf8(names[i]) + u".exe") == originals[i];
  std::printf("%zu of %zu files byte-identical to their originals\n", same, originals.size());
  // A second run over files that are already in place.
  TimedRestore("restore again, every file skipped", archive, device.root());
  // The exit code is 0 only when every restored file matched its original.
  return same == originals.size() ? 0 : 1;
}
