// The packer protocol: parameter text by the Windows rules, start without a shell, and the two
// waits, both sleeping through the clock hook so tests can run them in virtual time.
#include "run/packer.h"

#include "app/file_facts.h"
#include "app/main_dialog.h"
#include "platform/cfile.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"

namespace {

std::int32_t PackerStep(std::int32_t waited) {
  if (waited < 30000) return 500;
  if (waited < 60000) return 1000;
  if (waited < 120000) return 2000;
  return 5000;
}

// The signal counts once the packer has let go of it: an open that lets others read but not
// write fails while the packer still writes it, so the deletion that follows cannot clash with
// the packer's own handle.
bool SignalPresent() {
  File signal;
  return signal.Open(kPackerSignalPath, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting);
}

}  // namespace

Text PackerOptions(int method, bool compress_icons) {
  if (method == Decompress) return u"-d";
  Text options = method == Maximum ? u"-9" : u"-1";
  if (!compress_icons) options += u" --compress-icons=0";
  return options;
}

Text PackerParameters(TextView options, TextView path) { return Format(u"%s \"%s\"", {options, path}); }

Text PackerPath() { return GetProgramFolder() + u"\\upx.exe"; }

bool RunPacker(TextView path, TextView options) {
  const Text packer = PackerPath();
  if (!FileExists(packer)) return false;
  StartProgram(packer, PackerParameters(options, path));
  return true;
}

std::int32_t WaitForPackerEnd() {
  std::int32_t waited = 0;
  for (;;) {
    const std::int32_t step = PackerStep(waited);
    Sleep(static_cast<std::uint32_t>(step));
    waited += step;
    if (SignalPresent()) {
      CFile::Remove(kPackerSignalPath);
      return waited;
    }
    if (waited >= kPackerEndLimitMs) return waited;
  }
}

Text WaitForFileRelease(TextView path, std::int32_t size_before) {
  Text text;
  std::int32_t waited = 0;
  while (text.empty()) {
    if (size_before == 0 || !FileExists(path) || waited >= kFileReleaseLimitMs) break;
    text = GetFileSizeText(path);
    Sleep(100);
    waited += 100;
  }
  return text;
}
