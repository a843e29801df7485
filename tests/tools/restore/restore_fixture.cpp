// Backup archives, packed files and tool runs for the restore tests.
#include "tests/tools/restore/restore_fixture.h"

#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "run/run_log.h"
#include "tools/upx/packed_image.h"
#include "zip/archive_writer.h"

namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Utf16LeWithMark(TextView text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

}  // namespace

std::string Packed(const std::string& original) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(original.data());
  const PackResult result = PackImage(std::span(bytes, original.size()), LzLevel::Fast);
  if (result.outcome != PackOutcome::Packed) throw std::runtime_error("the sample does not pack");
  return std::string(result.image.begin(), result.image.end());
}

void WriteBackup(const TempDevice& device, TextView archive, const std::vector<BackupRow>& rows,
                 std::optional<std::vector<BackupRow>> log_rows, bool decompression) {
  device.MakeFolder(archive.substr(0, archive.rfind(u'\\')));
  const ArchiveHandle handle = ArchiveCreate(archive);
  if (handle == nullptr) throw std::runtime_error("cannot create the archive");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Text source = device.Write(u"\\Scratch\\" + FromUtf8(std::to_string(i)), rows[i].copy);
    const Text name = rows[i].path.substr(rows[i].path.rfind(u'\\') + 1);
    if (ArchiveAddFile(handle, name, source) != ArchiveResult::Ok) throw std::runtime_error("cannot add a copy");
  }
  if (log_rows) {
    RunFigures figures;
    figures.method = decompression ? 2 : 0;
    for (const BackupRow& row : *log_rows) {
      const std::int32_t before = static_cast<std::int32_t>(row.copy.size());
      figures.rows.push_back({row.path.substr(row.path.rfind(u'\\') + 1), row.path, before, row.after});
      figures.total_before += before;
      figures.total_after += row.after;
    }
    const Text text = RunLogText(figures, u"3/5/2007", u"2:05:09 PM");
    const Text log = device.Write(u"\\Scratch\\log.txt", Utf16LeWithMark(text));
    if (ArchiveAddFile(handle, u"Readme.txt", log) != ArchiveResult::Ok) throw std::runtime_error("cannot add the log");
  }
  if (ArchiveClose(handle) != ArchiveResult::Ok) throw std::runtime_error("cannot close the archive");
}

ToolRun RunRestoreTool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                       const std::string& shell_setup) {
  std::string command = shell_setup + "env";
  // Blank and word appended one by one: g++ 12 at -O3 warns falsely on " " + a temporary.
  for (const std::string& setting : environment) (command += ' ') += Quoted(setting);
  (command += ' ') += Quoted(KIVANO_RESTORE_EXE);
  for (const std::string& argument : arguments) (command += ' ') += Quoted(argument);
  const std::string output_path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                  "/kivano-restore-output-" + std::to_string(getpid());
  // The shell reports a child killed by a signal as 128 plus the signal.
  const int status = std::system((command + " >" + Quoted(output_path) + " 2>&1; exit $?").c_str());
  ToolRun run;
  std::ifstream in(output_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.output = text.str();
  std::remove(output_path.c_str());
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code > 128) run.signal = code - 128;
    else run.exit_code = code;
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  return run;
}
