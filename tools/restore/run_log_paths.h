// The device paths a packing run's log ("Readme.txt" in its backup archive) names for its copies:
// the numbered lines under "Files ...压缩成功:", in row order. Pure text work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/text.h"

struct RunLogPaths {
  Text method;              // the text after "Method: ", e.g. "Decompression"
  std::vector<Text> paths;  // line "k) <path>" is paths[k - 1]
  std::string problem;      // empty when the log could be read; else why not (then no paths)
};

// Reads the log's bytes as they are inflated, keeping only the line at hand and the paths found,
// so that a log of millions of lines costs no more memory than its list of files: UTF-16
// little-endian after the byte-order mark FF FE, lines ending in CR LF. The numbered lines must
// count 1, 2, 3, ... up to the first empty line. A numbered path too long to keep whole (no path
// the phone can hold is) is kept shortened: its first 259 characters, "…", a backslash and its
// file name, so that its copy is still found by name and the path is refused as too long.
class RunLogReader {
 public:
  void Add(std::span<const std::uint8_t> bytes);
  RunLogPaths Finish();

 private:
  void AddUnit(char16_t unit);
  void EndLine();
  void Fail(std::string problem);

  enum class Phase { Head, List, Done };
  RunLogPaths log_;
  Phase phase_ = Phase::Head;
  std::uint64_t bytes_seen_ = 0;
  int low_byte_ = -1;          // the first half of a character whose second half is still to come
  Text line_;                  // the line at hand, cut at kLongestLine units
  bool line_too_long_ = false;
  Text name_;                  // of the line at hand, what follows its last backslash (cut too)
  char16_t last_unit_ = 0;     // of the line at hand, even when it was cut
  std::size_t line_number_ = 1;
};

// The whole log at once.
RunLogPaths ReadRunLogPaths(std::span<const std::uint8_t> bytes);
