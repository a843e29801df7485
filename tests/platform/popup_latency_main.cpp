// Measures, by hand (not a CTest test), the time from a soft-key press to its popup painted on
// the main dialog's screen: `popup_latency [rounds]` prints the median and the range. Runs on
// whatever platform QT_QPA_PLATFORM names (offscreen, or xcb under xvfb-run).
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/main_dialog.h"
#include "platform/ui/mfc_testing.h"
#include "platform/module.h"
#include "platform/ui/phone_popup.h"
#include "res/resources.h"

namespace {

// Notes the paint of a popup; it is done when the event handling that delivers it returns.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && dynamic_cast<PhonePopup*>(watched)) painted = true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  InitWindowSystemForTests();
  RegisterResources(&KivanoResources());
  SetModuleFileName(u"\\Program Files\\Kivano\\Kivano.exe");
  CKivanoDlg dlg;
  if (!dlg.Create()) return 1;
  ProcessEvents();
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    const auto start = std::chrono::steady_clock::now();
    PressSoftKey(dlg.GetSafeHwnd(), i % 2 == 1);
    while (!watch.painted) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    qApp->removeEventFilter(&watch);
    ClosePopups();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("soft key to popup painted: median %.2f ms (%.2f to %.2f, %d presses)\n", ms[ms.size() / 2],
              ms.front(), ms.back(), rounds);
  return 0;
}
