// The program's entry: the command line's --help and --version, the installed program's own
// device, then the one application object and the framework's start.
#include <cstdio>
#include <string_view>

#include "app/installed_device.h"
#include "app/kivano_app.h"
#include "platform/ui/mfc.h"
#include "platform/ui/resources.h"
#include "res/resources.h"

// Constructed before main runs, as the program's one application object; it is not touched until
// AfxWinMain starts the framework.
CKivanoApp theApp;

namespace {

constexpr char kUsage[] =
    "usage: kivano [--help | --version]\n"
    "  Compresses or decompresses the programs (EXE and DLL) of an emulated phone in place with\n"
    "  the packer upx.exe, optionally keeping the originals in a ZIP archive. The window is the\n"
    "  phone's 176 x 220 screen: F1 and F2 press its two soft keys.\n"
    "  The phone's storage is a folder, the device: KIVANO_ROOT names it; else the installed\n"
    "  program keeps one for each user in $XDG_DATA_HOME/kivano (~/.local/share/kivano), made at\n"
    "  the first start with sample programs in \\Storage\\Samples; a program built into a device\n"
    "  folder uses that one.\n"
    "  KIVANO_SCREEN=240x320 gives the phone another screen; QT_SCALE_FACTOR=2 enlarges the window.\n"
    "Exit status: 0 at the end of the program, 2 when the device cannot be used, 3 without a\n"
    "display, 4 when another program holds the device.\n";

}  // namespace

// Every argument is scanned before the device is touched, so --help, -h or --version exits with 0
// and changes nothing; the first of them found wins, and any other argument is ignored.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts("kivano " KIVANO_VERSION);
      return 0;
    }
  }
  // "/proc/self/exe" names the running program's own file on Linux; an error text stops the start
  // with status 2, and nothing here means go on.
  if (const auto error = PrepareInstalledDevice("/proc/self/exe", KIVANO_VERSION, stderr)) {
    std::fprintf(stderr, "Kivano: %s\n", error->c_str());
    return 2;
  }
  // Resources are registered before AfxWinMain, whose result becomes the exit status.
  RegisterResources(&KivanoResources());
  AfxSetDesktopEntry(KIVANO_APP_ID);
  return AfxWinMain(argc, argv);
}
