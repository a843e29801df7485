// Draws the chooser for a device folder into a PNG without showing it, so its look can be
// judged without a display: tgetfile_screenshot <device root> <out.png> [open|save] [folder].
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstring>

#include "app/file_chooser_request.h"
#include "platform/device.h"
#include "tools/tgetfile/chooser_dialog.h"
#include "tools/tgetfile/chooser_model.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <device root> <out.png> [open|save] [device folder]\n",
                 argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  SetDeviceRoot(argv[1]);
  bool save = argc > 3 && std::strcmp(argv[3], "save") == 0;
  ChooserSetup setup;
  setup.mode = save ? kChooserSave : kChooserOpen;
  setup.initial_dir = argc > 4 ? FromUtf8(argv[4]) : Text(u"\\");
  if (save) {
    setup.file = u"UPX_532007_1";
    setup.default_ext = u"zip";
    setup.flags = kChooserOverwritePrompt | kChooserHideReadOnly | kChooserPathMustExist;
    setup.filters = {{u"ZIP 压缩文件 (*.zip)   ", u"*.zip"}};
  } else {
    setup.flags = kChooserHideReadOnly;
    setup.filters = {{u"EXE 文件 (*.exe)   ", u"*.exe"}, {u"DLL 文件 (*.dll)   ", u"*.dll"}};
  }
  ChooserModel model(setup);
  ChooserDialog dialog(model, save ? u"保存备份文件          " : u"选择可执行文件               ",
                       ScreenFromEnvironment(), nullptr);
  dialog.show();
  QApplication::processEvents();
  return dialog.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
