// kivano-restore: puts the originals of a packing run back on the device from its backup
// archive. The command line and the finding of the device; the work is in restore_run.h.
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/device.h"
#include "platform/user_device.h"
#include "tools/restore/restore_run.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "usage: kivano-restore ARCHIVE [--dry-run] [--force] [--root DIR] [--only NAME...]\n"
         "       kivano-restore --help | --version\n"
               "  Lists every file the backup ARCHIVE (a host path) holds an original of, with the\n"
               "  device path its run log names, its state on the device now and what is done with\n"
               "  it; then puts each original back. A file already the original is skipped; one that\n"
               "  is neither the original nor its packed form is refused unless --force.\n"
               "  --dry-run    list only\n"
               "  --force      also replace files that are neither the original nor its packed form\n"
               "  --root DIR   the device's root folder (else KIVANO_ROOT, else the built device\n"
               "               beside this program, or the installed program's device of this\n"
               "               user, $XDG_DATA_HOME/kivano)\n"
               "  --only NAME  restore only these files: file names, or device paths starting with \\\n"
               "               (every argument after --only up to the next option)\n"
               "Exit status: 0 when every file asked for is the original now, 1 when one was refused\n"
               "or could not be written (or would be, with --dry-run), 2 when no archive could be read.\n";
}

// The device root: --root, else KIVANO_ROOT, else the installed program's device of this user
// when we are installed, else the device the build lays out beside us.
std::string RootFolder(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("KIVANO_ROOT"); env && *env) return env;
  // The same names the program uses (app/installed_device.cpp).
  if (InstalledFilesFolder("/proc/self/exe", KIVANO_RUN_TIME_DIR)) return UserDataFolder("kivano").value_or("");
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string folder(self, static_cast<std::size_t>(n));
  return folder.substr(0, folder.rfind('/')) + "/device";
}

}  // namespace

int main(int argc, char** argv) {
  RestoreOptions options;
  std::string root_option;
  bool in_only = false, have_archive = false;
  bool only_without_name = false;  // an --only not yet followed by a name: a slip, not "everything"
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_without_name && arg.starts_with("--")) break;
    if (arg == "--dry-run") {
      options.dry_run = true;
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--root" && i + 1 < argc) {
      root_option = argv[++i];
    } else if (arg == "--only") {
      in_only = true;
      only_without_name = true;
      continue;
    } else if (arg == "-h" || arg == "--help") {
      PrintUsage(std::cout);
      return kRestoreDone;
    } else if (arg == "--version") {
      std::cout << "kivano-restore " KIVANO_VERSION "\n";
      return kRestoreDone;
    } else if (arg.starts_with("--")) {
      PrintUsage(std::cerr);
      return kRestoreNoArchive;
    } else if (in_only) {
      options.only.push_back(FromUtf8(arg));
      only_without_name = false;
      continue;
    } else if (!have_archive) {
      options.archive = arg;
      have_archive = true;
    } else {
      PrintUsage(std::cerr);
      return kRestoreNoArchive;
    }
    in_only = false;
  }
  if (only_without_name) {
    std::cerr << "kivano-restore: --only needs at least one name\n";
    PrintUsage(std::cerr);
    return kRestoreNoArchive;
  }
  if (!have_archive) {
    PrintUsage(std::cerr);
    return kRestoreNoArchive;
  }
  const std::string root = RootFolder(root_option);
  char resolved[PATH_MAX];
  struct stat st {};
  if (root.empty() || !realpath(root.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::cerr << "kivano-restore: no device at " << (root.empty() ? "?" : root) << ": give --root DIR\n";
    return kRestoreNoArchive;
  }
  SetDeviceRoot(resolved);
  // A reader that stops early (| head) must not kill the restore halfway: the failed writes are
  // noticed instead, and the summary goes to standard error.
  std::signal(SIGPIPE, SIG_IGN);
  // Memory running short anywhere in the run ends it here with a word and a status, not an abort;
  // caught, the exception unwinds the run, so a new file it was writing is discarded on the way.
  try {
    return RunRestore(options, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    std::cerr << "kivano-restore: out of memory; stopped before the end\n";
    return kRestoreIncomplete;
  }
}
