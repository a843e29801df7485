// The chooser kit's one entry point, tGetFile: checks the request, finds the device and runs
// the chooser window modally over the owner. The chooser itself lives in the other files.
#include <QApplication>
#include <QThread>
#include <cstdlib>
#include <string>

#include "app/file_chooser_request.h"
#include "platform/device.h"
#include "tools/tgetfile/chooser_dialog.h"
#include "tools/tgetfile/chooser_request.h"

namespace {

int RunChooser(int mode, FileChooserRequest* request) {
  if (request == nullptr || request->structSize < sizeof(FileChooserRequest)) return 0;
  if (mode != kChooserOpen && mode != kChooserSave) return 0;
  if (request->file == nullptr || request->fileSize == 0) return 0;
  // The kit draws with the program's own application object and on its thread only.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app == nullptr || QThread::currentThread() != app->thread()) return 0;
  // Without a root there is no device to confine the chooser to, so nothing is shown.
  const char* root = std::getenv("KIVANO_ROOT");
  if (root == nullptr || *root == '\0') return 0;
  std::string host_root = root;
  while (host_root.size() > 1 && host_root.back() == '/') host_root.pop_back();
  SetDeviceRoot(host_root);

  ChooserModel model(SetupFromRequest(mode, *request));
  ChooserDialog dialog(model, ReadRequestText(request->title), ScreenFromEnvironment(),
                       static_cast<QWidget*>(request->owner));
  if (dialog.exec() != QDialog::Accepted) return 0;
  return WriteChooserResult(*request, dialog.ChosenPath()) ? 1 : 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tGetFile(int mode,
                                                               FileChooserRequest* request) {
  try {
    return RunChooser(mode, request);
  } catch (...) {
    return 0;  // nothing may cross into the caller; a failed chooser chose nothing
  }
}
