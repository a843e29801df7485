// The run log and summary texts, word for word and blank for blank as the phone shows them, and
// the UTF-16LE log file.
#include "run/run_log.h"

#include <string>

#include "app/file_facts.h"
#include "app/main_dialog.h"
#include "platform/clock.h"
#include "platform/locale_text.h"

namespace {

// Any value other than Maximum or Decompress, including Fastest, reads as fastest compression.
Text MethodName(int method) {
  if (method == Maximum) return u"Maximum Compression";
  if (method == Decompress) return u"Decompression";
  return u"Fastest Compression";
}

void ReplaceAll(Text& text, TextView from, TextView to) {
  // The search resumes just past the inserted text, so a replacement is never scanned again; for
  // example, "10:05 Pm" becomes "10:05 PM".
  for (std::size_t at = text.find(from); at != Text::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// A zero on either side means the size is unknown or the file is missing. For example, 1000 to 600
// counts as changed, while 1000 to 1000 and 0 to 600 do not.
bool IsChangedRow(std::int32_t before, std::int32_t after) { return before != 0 && after != 0 && before != after; }

bool IsChangedRow(const RunRow& row) { return IsChangedRow(row.before, row.after); }

Text FormatLogDate(std::int64_t time) { return LocaleShortDate(ToLocalTime(time)); }

Text FormatLogTime(std::int64_t time) { return UpperAmPm(LocaleTimeOfDay(ToLocalTime(time))); }

Text UpperAmPm(Text time_text) {
  // Only the exact case "Am" and "Pm" is replaced; "am" and "AM" pass through unchanged.
  ReplaceAll(time_text, u"Am", u"AM");
  ReplaceAll(time_text, u"Pm", u"PM");
  return time_text;
}

// Two texts are built at once: `log` holds the header and the numbered full paths, `result` holds
// each row's sizes, then the totals. They are joined under the results heading at the end.
Text RunLogText(const RunFigures& figures, TextView date_text, TextView time_text) {
  const bool decompress = figures.method == Decompress;
  Text log = u"Date: " + Text(date_text);
  log += u"\r\nTime: " + Text(time_text);
  log += u"\r\nMethod: " + MethodName(figures.method);
  log += u"\r\n\r\nFiles ";
  if (decompress) log += u"de";
  log += u"压缩成功:                   ";

  Text result;
  // k numbers only the changed rows, starting at 1, so the paths and the size entries carry
  // matching numbers.
  std::int32_t k = 1;
  for (std::size_t i = 0; i < figures.rows.size(); ++i) {
    const RunRow& row = figures.rows[i];
    if (!IsChangedRow(row)) continue;
    log = Format(u"%s\r\n%d) %s", {log, k, row.path});
    // The row index, not k, decides: an unchanged row 0 leaves an empty line before entry 1.
    if (i > 0) result += u"\r\n";
    result = Format(u"%s\r\n%d) %s:\r\n", {result, k, row.name});
    result += FormatSizeText(row.before) + u" -> " + FormatSizeText(row.after);
    if (!decompress) {
      // IsChangedRow has already ruled out a before of 0. For example, 2000 bytes packed to 1500
      // gives 75.00%.
      const double ratio = static_cast<double>(row.after) / static_cast<double>(row.before) * 100;
      result = Format(u"%s (%0.2lf%c)", {result, ratio, u'%'});
    }
    ++k;
  }
  result = Format(u"%s\r\n\r\n总用时: %0.1lf秒             ", {result, figures.elapsed_seconds});
  result += u"\r\n总文件大小 (原始):             " + FormatSizeText(figures.total_before);
  result += u"\r\n总文件大小 (最终):             " + FormatSizeText(figures.total_after);
  if (!decompress) {
    const double net = static_cast<double>(figures.total_after) / static_cast<double>(figures.total_before) * 100;
    result = Format(u"%s\r\nNet Ratio: %0.2lf%c", {result, net, u'%'});
  }

  log += u"\r\n\r\n";
  log += decompress ? u"Decompression" : u"压缩         ";
  log += u" 结果:     " + result;
  return log;
}

// Lines are separated by plain LF here, for the message box, while the log uses CR LF.
Text SummaryText(std::int32_t total_before, std::int32_t total_after, double elapsed_seconds) {
  Text text = Format(u"总文件大小 (原始):            \n%s\n\n", {FormatSizeText(total_before)});
  text = Format(u"%s总文件大小 (最终):            \n%s\n\n", {text, FormatSizeText(total_after)});
  return Format(u"%s总用时: %0.1lf秒             ", {text, elapsed_seconds});
}

bool CreateRunLog(CFile& log, TextView path) {
  CFileException ignored;
  // Passing an exception object makes Open report failure by returning false instead of throwing.
  if (!log.Open(path, CFile::modeCreate | CFile::modeWrite, &ignored)) return false;
  // FF FE marks the file as UTF-16 little-endian, the order FinishRunLog writes the units in.
  static constexpr unsigned char kByteOrderMark[] = {0xFF, 0xFE};
  log.Write(kByteOrderMark, sizeof kByteOrderMark);
  return true;
}

void FinishRunLog(CFile& log, TextView text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    // Each UTF-16 unit is written low byte first, so 'A' (0x0041) becomes 41 00. Surrogate pairs
    // pass through as two units unchanged.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  log.Write(bytes.data(), static_cast<UINT>(bytes.size()));
  log.Close();
}
