// Times whole packing runs of 20 host executables with the real packer stand-in, against the
// wait schedule's floor, and leaves a picture of the finished run. A measurement, not a test.
#include <chrono>
#include <cstdio>
#include <filesystem>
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

// Host programs whose bytes become the device's sample executables; any not found under /usr/bin
// are skipped, so a run may have fewer than these 20.
constexpr const char* kPrograms[] = {"ls",   "cat",  "grep", "sed",  "tar",   "gzip", "cp",
                                     "mv",   "rm",   "date", "df",   "du",    "head", "tail",
                                     "sort", "uniq", "wc",   "tr",   "touch", "find"};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, which
// main takes as absent.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One run over the dialog's rows; gives its wall time in seconds.
double TimedRun(CKivanoDlg& dlg) {
  // The steady clock keeps changes to the system time out of the measurement.
  const auto start = std::chrono::steady_clock::now();
  dlg.SendCommand(ID_CMD_START);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string picture = argc > 1 ? argv[1] : "run_finished.png";
  InitWindowSystemForTests();
  RegisterResources(&KivanoResources());
  RunDevice device;
  // The packer and chooser are placed on the device before the dialog exists. The chooser gets one
  // scripted OK, which is enough for the single run below that has backup on.
  device.InstallPacker();
  device.InstallChooser();
  ScopedFakeChooser chooser(device.Host(u"\\Chooser"), {FakeChooserOk(u"\\My Documents\\backup.zip")});
  std::vector<std::string> originals, names;
  for (const char* name : kPrograms) {
    const std::string bytes = ReadHost(std::string("/usr/bin/") + name);
    if (bytes.empty()) continue;
    originals.push_back(bytes);
    names.push_back(name);
    device.Write(u"\\Storage\\Programs\\" + FromUtf8(name) + u".exe", bytes);
  }
  // Each file adds half a second plus a tenth to the floor: 20 files give 12.0 s.
  const double floor = originals.size() * (0.5 + 0.1);

  CKivanoDlg dlg;
  if (!dlg.Create()) return 1;
  std::string last_box;
  // Every message box is answered OK and its text kept, so no run stops at a question and the box
  // printed at the end is the last run's summary.
  SetMessageBoxResponder([&](const Text& text, UINT) {
    last_box = ToUtf8(text);
    return IDOK;
  });
  for (std::size_t i = 0; i < originals.size(); ++i) {
    dlg.m_list.InsertItem(static_cast<int>(i), FromUtf8(names[i]) + u".exe");
    dlg.m_list.SetItemText(static_cast<int>(i), 3, u"\\Storage\\Programs\\");
  }
  long bytes_in = 0;
  for (const std::string& bytes : originals) bytes_in += static_cast<long>(bytes.size());
  std::printf("%zu files, %ld bytes; schedule floor %.1f s\n", originals.size(), bytes_in, floor);

  // Backup state carries from run to run: it is switched off here, stays off for decompression,
  // and is switched back on for the third run.
  dlg.SendCommand(ID_CMD_BACKUP);  // backup off
  double wall = TimedRun(dlg);
  std::printf("fastest, no backup:   %.2f s wall, %.3f s per file over the floor\n", wall,
              (wall - floor) / static_cast<double>(originals.size()));
  dlg.SendCommand(ID_CMD_DECOMPRESS);
  wall = TimedRun(dlg);
  std::printf("decompression:        %.2f s wall\n", wall);
  dlg.SendCommand(ID_CMD_FASTEST);
  dlg.SendCommand(ID_CMD_BACKUP);  // backup on, archive into \My Documents
  wall = TimedRun(dlg);
  std::printf("fastest, with backup: %.2f s wall, %.3f s per file over the floor; archive %ju bytes\n", wall,
              (wall - floor) / static_cast<double>(originals.size()),
              static_cast<std::uintmax_t>(std::filesystem::file_size(device.Host(u"\\My Documents\\backup.zip"))));
  std::printf("summary box:\n%s\n", last_box.c_str());

  // Pending window messages are handled first, so the capture shows the finished dialog.
  ProcessEvents();
  const bool saved = SaveScreenshot(dlg.GetSafeHwnd(), picture);
  std::printf("%s %s\n", saved ? "picture written to" : "no picture at", picture.c_str());
  SetMessageBoxResponder({});
  return saved ? 0 : 1;
}
