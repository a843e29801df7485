// What a packing run reports: the texts of the run log and of the summary box, built from the
// run's figures, the locale's date and time texts, and the writing of the log file. The archive
// that stores the log is elsewhere (backup.h).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cfile.h"
#include "platform/text.h"

// One row of the run as the log sees it.
struct RunRow {
  Text name;  // column 0
  Text path;  // column 3 followed by column 0
  std::int32_t before = 0;
  std::int32_t after = 0;
};

struct RunFigures {
  int method = 0;  // a PackMethod value
  std::vector<RunRow> rows;
  std::int32_t total_before = 0;
  std::int32_t total_after = 0;
  double elapsed_seconds = 0;
};

// Both sizes non-zero and different: only such rows reach the log and the archive.
bool IsChangedRow(std::int32_t before, std::int32_t after);
bool IsChangedRow(const RunRow& row);

// The local date and time of day of a calendar time in the user's locale, for the log; the
// time's "Am" and "Pm" read "AM" and "PM".
Text FormatLogDate(std::int64_t time);
Text FormatLogTime(std::int64_t time);
Text UpperAmPm(Text time_text);

// The whole log text, without the byte-order mark; lines are separated by CR LF and the last one
// has no line break.
Text RunLogText(const RunFigures& figures, TextView date_text, TextView time_text);
// The summary box: the two totals and the seconds waited for the packer.
Text SummaryText(std::int32_t total_before, std::int32_t total_after, double elapsed_seconds);

// The log file: created afresh (false when it cannot be), then the byte-order mark; the text
// follows in one write, as UTF-16LE. A failed write throws CFileException.
bool CreateRunLog(CFile& log, TextView path);
void FinishRunLog(CFile& log, TextView text);
