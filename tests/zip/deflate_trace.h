// A small, independent deflate reader for tests that must see a stream's structure: the block
// types, their headers, the code-length symbols sent and every literal and match.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "deflate_helpers.h"

struct TraceToken {
  std::uint16_t length;    // 0 for a literal
  std::uint16_t distance;  // 0 for a literal
  std::uint16_t symbol;    // literal/length symbol sent
};

struct TraceBlock {
  int type = -1;  // 0 stored, 1 fixed codes, 2 dynamic codes
  bool final = false;
  std::uint32_t stored_length = 0;
  int hlit = 0, hdist = 0, hclen = 0;
  std::vector<int> lit_lengths;
  std::vector<int> dist_lengths;
  // Code-length symbols in the order sent, each with the value of its extra bits.
  std::vector<std::pair<int, int>> length_symbols;
  std::size_t first_token = 0;
  std::size_t token_count = 0;
  std::size_t input_bytes = 0;  // bytes this block produces
  std::size_t start_bit = 0, end_bit = 0;
};

struct Trace {
  bool ok = false;
  std::vector<TraceBlock> blocks;
  std::vector<TraceToken> tokens;
  Bytes output;
  std::size_t bytes_used = 0;
};

Trace TraceDeflate(const Bytes& stream);
