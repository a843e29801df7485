// The device paths a packing run's log ("Readme.txt" in its backup archive) names for its copies:
// the numbered lines under "Files ...压缩成功:", in row order. Pure text work.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/text.h"

struct RunLogPaths {
  Text method;              // the text after "Method: ", e.g. "Decompression"
  std::vector<Text> paths;  // line "k) <path>" is paths[k - 1]
  std::string problem;      // empty when the log could be read; else why not (then no paths)
};

// Reads the log's bytes: UTF-16 little-endian after the byte-order mark FF FE, lines ending in
// CR LF. The numbered lines must count 1, 2, 3, ... up to the first empty line.
RunLogPaths ReadRunLogPaths(std::span<const std::uint8_t> bytes);
