// Backup archives, packed files and tool runs for the restore tests.
#include "tests/tools/restore/restore_fixture.h"

#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "run/run_log.h"
#include "tools/upx/packed_image.h"
#include "zip/archive_writer.h"

namespace {

// Wraps the text in single quotes for the shell; each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s' and reaches the command as one word.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Reads width bytes at offset at as a little-endian number by walking from the highest byte down;
// bytes 34 12 with width 2 give 0x1234, and bytes.at throws std::out_of_range past the end.
std::uint32_t Get(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

// Appends value as width little-endian bytes, low byte first; bits above width are dropped, so
// Put(out, 0x1234, 2) appends 34 12.
void Put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// One entry of an archive of the program's writer, as its central record and local header say.
struct RawEntry {
  std::string name, data, central_extra;
  std::uint32_t flags, method, time, crc, compressed, size, attributes;
};

// Reads the central directory and assumes the end-of-central-directory record is exactly the last
// 22 bytes, which holds only when the archive has no comment.
std::vector<RawEntry> RawEntries(const std::string& archive) {
  const std::size_t end = archive.size() - 22;
  const std::uint32_t count = Get(archive, end + 10, 2);
  // Offset 10 of that record is the total entry count and offset 16 is where the central directory
  // starts.
  std::size_t at = Get(archive, end + 16, 4);
  std::vector<RawEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    RawEntry e;
    e.flags = Get(archive, at + 8, 2);
    e.method = Get(archive, at + 10, 2);
    e.time = Get(archive, at + 12, 4);
    e.crc = Get(archive, at + 16, 4);
    e.compressed = Get(archive, at + 20, 4);
    e.size = Get(archive, at + 24, 4);
    e.attributes = Get(archive, at + 38, 4);
    const std::size_t name = Get(archive, at + 28, 2), extra = Get(archive, at + 30, 2);
    e.name = archive.substr(at + 46, name);
    e.central_extra = archive.substr(at + 46 + name, extra);
    // The data is found through the local header rather than the central record, because the local
    // name and extra lengths, at 26 and 28, may differ from the central ones.
    const std::size_t local = Get(archive, at + 42, 4);
    const std::size_t data = local + 30 + Get(archive, local + 26, 2) + Get(archive, local + 28, 2);
    e.data = archive.substr(data, e.compressed);
    entries.push_back(std::move(e));
    // Each central record is 46 fixed bytes plus name, extra and comment, the comment length being
    // at 32.
    at += 46 + name + extra + Get(archive, at + 32, 2);
  }
  return entries;
}

}  // namespace

// Encodes UTF-16 text as little-endian bytes behind an FF FE byte-order mark, each unit low byte
// first; u"A" gives FF FE 41 00.
std::string LogBytes(TextView text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Creates the archive's parent folder, stages each entry in a scratch file named by its index, and
// adds it under its given name; throws on any failed step.
void WriteEntries(const TempDevice& device, TextView archive, const std::vector<std::pair<Text, std::string>>& entries) {
  device.MakeFolder(archive.substr(0, archive.rfind(u'\\')));
  const ArchiveHandle handle = ArchiveCreate(archive);
  if (handle == nullptr) throw std::runtime_error("cannot create the archive");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Text source = device.Write(u"\\Scratch\\" + FromUtf8(std::to_string(i)), entries[i].second);
    if (ArchiveAddFile(handle, entries[i].first, source) != ArchiveResult::Ok) throw std::runtime_error("cannot add");
  }
  if (ArchiveClose(handle) != ArchiveResult::Ok) throw std::runtime_error("cannot close the archive");
}

// Rebuilds an archive from RawEntries in other writers' layouts: reversed order, data descriptors,
// zip64 fields, per-entry comments, an archive comment and trailing junk, while keeping each
// entry's method, time, CRC and data bytes.
std::string Rezip(const std::string& archive, const ForeignForm& form) {
  std::vector<RawEntry> entries = RawEntries(archive);
  if (form.reverse_order) std::reverse(entries.begin(), entries.end());
  // Every central record gets the same four-byte comment when an archive comment is asked for, and
  // none otherwise.
  const std::string note = form.comment.empty() ? "" : "note";
  std::string out, central;
  for (const RawEntry& e : entries) {
    // Taken before the local header is written, so the central record points at that header.
    const std::size_t offset = out.size();
    // Bit 3 says the CRC and sizes follow the data; flags 0x0000 become 0x0008.
    const std::uint32_t flags = e.flags | (form.data_descriptors ? 0x0008 : 0);
    Put(out, 0x04034B50, 4);
    Put(out, form.zip64 ? 45 : 20, 2);
    Put(out, flags, 2);
    Put(out, e.method, 2);
    Put(out, e.time, 4);
    const bool later = form.data_descriptors;
    Put(out, later ? 0 : e.crc, 4);
    // With zip64, the 32-bit size fields hold 0xFFFFFFFF and the real sizes move to the extra
    // field, which itself holds zeros when a descriptor follows.
    Put(out, form.zip64 ? 0xFFFFFFFF : later ? 0 : e.compressed, 4);
    Put(out, form.zip64 ? 0xFFFFFFFF : later ? 0 : e.size, 4);
    Put(out, e.name.size(), 2);
    Put(out, form.zip64 ? 20 : 0, 2);
    out += e.name;
    // Local zip64 extra: 4 header bytes plus two 8-byte sizes, which is the 20 declared above.
    if (form.zip64) {
      Put(out, 0x0001, 2);
      Put(out, 16, 2);
      Put(out, later ? 0 : e.size, 8);
      Put(out, later ? 0 : e.compressed, 8);
    }
    out += e.data;
    // The descriptor carries the CRC and sizes left zero in the header, at 8 bytes each under
    // zip64.
    if (later) {
      Put(out, 0x08074B50, 4);
      Put(out, e.crc, 4);
      Put(out, e.compressed, form.zip64 ? 8 : 4);
      Put(out, e.size, form.zip64 ? 8 : 4);
    }
    Put(central, 0x02014B50, 4);
    Put(central, 0x031E, 2);  // made on Unix
    Put(central, form.zip64 ? 45 : 20, 2);
    Put(central, flags, 2);
    Put(central, e.method, 2);
    Put(central, e.time, 4);
    Put(central, e.crc, 4);
    Put(central, form.zip64 ? 0xFFFFFFFF : e.compressed, 4);
    Put(central, form.zip64 ? 0xFFFFFFFF : e.size, 4);
    Put(central, e.name.size(), 2);
    // 28 is the 4-byte header plus 24 bytes for size, compressed size and offset.
    Put(central, e.central_extra.size() + (form.zip64 ? 28 : 0), 2);
    Put(central, note.size(), 2);
    Put(central, 0, 4);  // disk, internal attributes
    Put(central, e.attributes, 4);
    Put(central, form.zip64 ? 0xFFFFFFFF : offset, 4);
    central += e.name;
    central += e.central_extra;
    if (form.zip64) {
      Put(central, 0x0001, 2);
      Put(central, 24, 2);
      Put(central, e.size, 8);
      Put(central, e.compressed, 8);
      Put(central, offset, 8);
    }
    central += note;
  }
  // Offset of the first central record, needed by both end records.
  const std::size_t directory = out.size();
  out += central;
  // A zip64 end record is followed by its locator; the record's declared size 44 leaves out its
  // first 12 bytes.
  if (form.zip64) {
    const std::size_t record = out.size();
    Put(out, 0x06064B50, 4);
    Put(out, 44, 8);
    Put(out, 45, 2);
    Put(out, 45, 2);
    Put(out, 0, 8);  // this disk, the directory's disk
    Put(out, entries.size(), 8);
    Put(out, entries.size(), 8);
    Put(out, central.size(), 8);
    Put(out, directory, 8);
    Put(out, 0x07064B50, 4);
    Put(out, 0, 4);
    Put(out, record, 8);
    Put(out, 1, 4);
  }
  Put(out, 0x06054B50, 4);
  Put(out, 0, 4);
  // Under zip64 the classic record keeps only escape values and readers must use the zip64 record.
  Put(out, form.zip64 ? 0xFFFF : entries.size(), 2);
  Put(out, form.zip64 ? 0xFFFF : entries.size(), 2);
  Put(out, form.zip64 ? 0xFFFFFFFF : central.size(), 4);
  Put(out, form.zip64 ? 0xFFFFFFFF : directory, 4);
  Put(out, form.comment.size(), 2);
  return out + form.comment + form.junk;
}

// Packs the sample with PackImage at the fast level and returns the packed image; throws unless
// the outcome is Packed.
std::string Packed(const std::string& original) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(original.data());
  const PackResult result = PackImage(std::span(bytes, original.size()), LzLevel::Fast);
  if (result.outcome != PackOutcome::Packed) throw std::runtime_error("the sample does not pack");
  return std::string(result.image.begin(), result.image.end());
}

// Stores each row's copy under the last part of its path; when log_rows is set, it also adds a
// UTF-16 log, built from those rows, as Readme.txt. Because log_rows is separate from rows, the
// log can disagree with the stored copies.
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
      // The before figure is the copy's size, cast to 32 bits.
      const std::int32_t before = static_cast<std::int32_t>(row.copy.size());
      figures.rows.push_back({row.path.substr(row.path.rfind(u'\\') + 1), row.path, before, row.after});
      figures.total_before += before;
      figures.total_after += row.after;
    }
    // Fixed date and time strings make the log text the same on every run.
    const Text text = RunLogText(figures, u"3/5/2007", u"2:05:09 PM");
    const Text log = device.Write(u"\\Scratch\\log.txt", LogBytes(text));
    if (ArchiveAddFile(handle, u"Readme.txt", log) != ArchiveResult::Ok) throw std::runtime_error("cannot add the log");
  }
  if (ArchiveClose(handle) != ArchiveResult::Ok) throw std::runtime_error("cannot close the archive");
}

// Runs the restore executable through the shell with env settings and quoted arguments, captures
// stdout and stderr together, and reports either an exit code or a signal.
ToolRun RunRestoreTool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                       const std::string& shell_setup) {
  // shell_setup is pasted unquoted, so it must end in a way that lets env start a new word.
  std::string command = shell_setup + "env";
  // Blank and word appended one by one: g++ 12 at -O3 warns falsely on " " + a temporary.
  for (const std::string& setting : environment) (command += ' ') += Quoted(setting);
  (command += ' ') += Quoted(KIVANO_RESTORE_EXE);
  for (const std::string& argument : arguments) (command += ' ') += Quoted(argument);
  // The output file is named by process id under TMPDIR, or /tmp, and is removed after reading.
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
    // A shell status above 128 is read as a signal, so 139 gives signal 11; exactly 128 stays an
    // exit code.
    if (code > 128) run.signal = code - 128;
    else run.exit_code = code;
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  return run;
}
