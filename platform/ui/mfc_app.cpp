// The application object and the framework's start: device, window system, fonts, then the
// application's InitInstance.
#include <QApplication>
#include <QGuiApplication>
#include <QFont>
#include <cstdio>
#include <cstdlib>

#include "platform/device.h"
#include "platform/ui/mfc_internal.h"
#include "platform/module.h"
#include "platform/ui/single_instance.h"

namespace {
CWinApp* g_app = nullptr;
Text g_title = u"Kivano";
}  // namespace

CWinApp::CWinApp() { g_app = this; }
CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}
BOOL CWinApp::InitInstance() { return TRUE; }
void CWinApp::SetRegistryKey(TextView) {}  // nothing is ever stored under it
CWinApp* AfxGetApp() { return g_app; }
void AfxSetDesktopEntry(const char* id) { QGuiApplication::setDesktopFileName(QString::fromUtf8(id)); }

Text AppTitle() { return g_title; }
void SetAppTitle(TextView title) { g_title = Text(title); }

void ApplyAppFont(QWidget* widget) {
  // The phone's 9-point Song face; any CJK face of about 12 pixels stands in for it.
  QFont font(QStringLiteral("WenQuanYi Zen Hei"));
  font.setPixelSize(12);
  widget->setFont(font);
}

namespace {

bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

}  // namespace

int AfxWinMain(int argc, char** argv) {
  if (const auto error = InitDevice(argc > 0 ? "/proc/self/exe" : "")) {
    std::fprintf(stderr, "Kivano: %s\n", error->c_str());
    return 2;
  }
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "Kivano: there is no display (DISPLAY is not set).\n"
                 "To see the phone's window without one, start it from the source folder on a "
                 "virtual X server with a VNC server that listens on this machine only:\n"
                 "  KIVANO_HEADLESS=vnc scripts/run.sh\n"
                 "then open a VNC viewer on the localhost port it prints (from another machine "
                 "through an ssh tunnel),\n"
                 "or start it under a virtual X server nobody sees: xvfb-run \"%s\"\n",
                 argv[0]);
    return 3;
  }
  QApplication qt_app(argc, argv);
  switch (ClaimDevice(DeviceRoot())) {
    case DeviceClaim::Claimed:
      break;
    case DeviceClaim::CalledForward:
      return 0;  // the program running on this device came forward
    case DeviceClaim::HeldElsewhere:
      std::fprintf(stderr,
                   "Kivano: the device %s is in use: another program (or Kivano run by another user) "
                   "holds a lock on its folder.\n",
                   DeviceRoot().c_str());
      return 4;
  }
  // The claim's socket goes with the program's end, before the window system does.
  struct ClaimEnd {
    ~ClaimEnd() { ReleaseDevice(); }
  } claim_end;
  const Text program = GetModuleFileName();
  Text name = program.substr(program.rfind(u'\\') + 1);
  if (const std::size_t dot = name.rfind(u'.'); dot != Text::npos) name.resize(dot);
  g_title = name;
  if (g_app) g_app->m_pszAppName = g_title;
  QApplication::setApplicationName(QString::fromStdU16String(g_title));
  if (!g_app) return 1;
  g_app->InitInstance();
  return 0;
}
