// kivano-zip: the archive writer on the command line, for users and benchmarks without the GUI.
// It maps host paths, exactly as given, onto a device whose root is the host's "/"; the writer
// itself is in zip/.
#include <sched.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/device.h"
#include "platform/text.h"
#include "zip/archive_writer.h"
#include "zip/deflate/deflate_encoder.h"
#include "zip/parallel_archive.h"

namespace {

constexpr unsigned kMostThreads = 64;

unsigned CoreCount() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&cores));
  }
  return 1;
}

void PrintUsage(FILE* to) {
  std::fprintf(
      to,
      "usage: kivano-zip [-j N] [--] ARCHIVE [NAME=]FILE...\n"
      "       kivano-zip --help | --version\n"
      "  Writes a new ZIP archive with one entry per FILE, named after the file.\n"
      "  NAME=FILE gives the entry the name NAME instead.\n"
      "  A FILE whose name holds '=' goes after '--', which may stand before ARCHIVE or\n"
      "  among the files: every argument after it is taken as it stands (kivano-zip out.zip\n"
      "  -- a=b). Naming it works too: a=b=a=b.\n"
      "  -j N  compresses N entries at once (default: the number of cores, here %u); -j 1\n"
      "        compresses one after the other. Memory: N encoders of %zu KiB each, plus at\n"
      "        most %zu MiB of compressed data waiting to be written.\n"
      "  The archive is written beside ARCHIVE under no name and takes its name only when\n"
      "  complete: an existing ARCHIVE stays as it was when anything fails on the way or the\n"
      "  run is ended, and keeps its mode. Only a regular file is ever replaced.\n"
      "  Exit status: 0 when every FILE was added, 1 when one was not (it is left out) or\n"
      "  the archive could not be written, 2 for a wrong command line.\n",
      CoreCount(), (sizeof(DeflateEncoder) + 1023) / 1024, kParallelDataLimit >> 20);
}

// The device path of a host path. Links and ".." are resolved as the host resolves them (a
// ".." after a link leaves the link's target), except in the last name, which stays as given.
std::optional<Text> DevicePathOf(const std::string& host_path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(host_path, error);
  if (error || !absolute.has_filename()) {
    return std::nullopt;
  }
  const std::filesystem::path folder =
      std::filesystem::weakly_canonical(absolute.parent_path(), error);
  if (error) {
    return std::nullopt;
  }
  return ToDevicePath((folder / absolute.filename()).string());
}

// The file a host path names, links followed; nothing when there is none.
std::optional<std::pair<dev_t, ino_t>> Identity(const std::string& host_path) {
  struct stat st {};
  if (stat(host_path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

struct CommandLine {
  unsigned threads = CoreCount();
  std::string archive;
  std::vector<std::string> names;  // entry names, UTF-8
  std::vector<std::string> files;  // host paths
};

std::optional<unsigned> ParseThreads(std::string_view text) {
  unsigned n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || n > kMostThreads) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (text.empty() || n == 0 || n > kMostThreads) return std::nullopt;
  return n;
}

// Options come first. A "--", before the archive or among the files, ends them, and no argument
// after it is split at '='.
std::optional<CommandLine> ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  int i = 1;
  bool plain = false;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      plain = true;
      ++i;
      break;
    }
    std::optional<unsigned> threads;
    if (arg == "-j" && i + 1 < argc) {
      threads = ParseThreads(argv[++i]);
    } else if (arg.starts_with("-j")) {
      threads = ParseThreads(arg.substr(2));
    }
    if (!threads) return std::nullopt;
    line.threads = *threads;
  }
  if (argc - i < 2) return std::nullopt;
  line.archive = argv[i++];
  for (; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!plain && argument == "--") {
      plain = true;
      continue;
    }
    const std::size_t equals = plain ? std::string::npos : argument.find('=');
    if (equals != std::string::npos && equals > 0) {
      line.names.push_back(argument.substr(0, equals));
      line.files.push_back(argument.substr(equals + 1));
    } else {
      line.names.push_back(std::filesystem::path(argument).filename().string());
      line.files.push_back(argument);
    }
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    PrintUsage(stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::puts("kivano-zip " KIVANO_VERSION);
    return 0;
  }
  const std::optional<CommandLine> line = ParseCommandLine(argc, argv);
  if (!line) {
    PrintUsage(stderr);
    return 2;
  }
  SetDeviceRoot("/");
  SetDeviceNamesExact(true);

  // Adding the archive to itself would read what is being replaced: refuse before anything.
  const auto archive_identity = Identity(line->archive);
  for (const std::string& file : line->files) {
    if (archive_identity && Identity(file) == archive_identity) {
      std::fprintf(stderr, "kivano-zip: %s is the archive %s itself; nothing was written\n",
                   file.c_str(), line->archive.c_str());
      return 2;
    }
  }
  const std::optional<Text> archive_path = DevicePathOf(line->archive);
  // Only the explicit close below may replace the archive; every other way out discards it.
  ScopedArchive archive(archive_path ? ArchiveCreate(*archive_path) : nullptr);
  if (archive.get() == nullptr) {
    std::fprintf(stderr, "kivano-zip: cannot create %s\n", line->archive.c_str());
    return 1;
  }
  std::vector<ArchiveAddRequest> requests;
  for (std::size_t i = 0; i < line->files.size(); ++i) {
    // A path the device cannot name gets a path that opens nothing, so its add is CannotOpen.
    requests.push_back({FromUtf8(line->names[i]), DevicePathOf(line->files[i]).value_or(u"")});
  }
  int status = 0;
  const ArchiveResult added = ArchiveAddFiles(
      archive.get(), requests, line->threads, [&](std::size_t i, ArchiveResult result) {
        std::printf("%s <- %s: %s\n", line->names[i].c_str(), line->files[i].c_str(),
                    ArchiveResultName(result));
        if (result != ArchiveResult::Ok) status = 1;
      });
  if (added != ArchiveResult::Ok) {
    std::fprintf(stderr, "kivano-zip: writing %s failed; it was left as it was\n",
                 line->archive.c_str());
    return 1;
  }
  const ArchiveResult closed = archive.Close();
  if (closed != ArchiveResult::Ok) {
    // A close fails after the rename only when the folder's sync does: the new archive is then
    // at the path, and a power cut may still take it back.
    const bool replaced = Identity(line->archive) != archive_identity;
    std::fprintf(stderr,
                 replaced ? "kivano-zip: closing %s: %s; the new archive took its place, but the "
                            "folder could not be synced, so a power cut may undo that\n"
                          : "kivano-zip: closing %s: %s; it was left as it was\n",
                 line->archive.c_str(), ArchiveResultName(closed));
    status = 1;
  }
  return status;
}
