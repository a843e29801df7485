// Block layer of the encoder: code maps, block accounting and the emission of stored, fixed and
// dynamic blocks with their run-length coded code lengths. Tree building is in trees.cpp.
#include "zip/deflate/blocks.h"

#include "zip/deflate/bit_output.h"
#include "zip/deflate/trees.h"

namespace {

// The order in which the code-length code lengths are sent.
constexpr std::uint8_t kBitLengthOrder[kBitLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
// Symbols of the code-length alphabet: 16 repeats the previous length 3 to 6 times (2 extra bits),
// 17 sends 3 to 10 zeros (3 extra bits) and 18 sends 11 to 138 zeros (7 extra bits), as the extra
// fields in WalkLengths show.
constexpr int kRepeat3To6 = 16;
constexpr int kZeros3To10 = 17;
constexpr int kZeros11To138 = 18;

// Meaningful only once codes are assigned to `tree`, when fc holds the code rather than a
// frequency.
void EmitSymbol(DeflateEncoder& e, const TreeEntry* tree, int symbol) {
  out_bits(e, tree[symbol].fc, tree[symbol].dl);
}

// One walk over a code-length list serves both counting and sending, so the two can never
// disagree about where a run ends.
template <bool kSend>
void WalkLengths(DeflateEncoder& e, const TreeEntry* tree, int largest) {
  // prev starts at -1 so the first nonzero run always sends its length once before any repeat;
  // zero runs reach 138 and need 3 to use a repeat symbol, nonzero runs reach 7 and need 4, since
  // their first length goes out plainly.
  int prev = -1;
  int next = tree[0].dl;
  int count = 0;
  int run_cap = 7;
  int repeat_floor = 4;
  if (next == 0) {
    run_cap = 138;
    repeat_floor = 3;
  }
  // Reads one past `largest`: ct_count_lengths put the marker there, and ct_end_block emits with
  // the same `largest` it counted with.
  for (int n = 0; n <= largest; ++n) {
    const int cur = next;
    next = tree[n + 1].dl;
    // Example: lengths 8,8,8,8,8,8 then 7 reach count 6 at the sixth 8; as 6 is not below 4 and
    // prev is -1, an 8 is sent, count drops to 5, and symbol 16 goes out with extra bits 2.
    if (++count < run_cap && cur == next) {
      continue;
    }
    // Short runs go out as plain lengths; when counting, `cur` gains the whole run at once.
    if (count < repeat_floor) {
      if constexpr (kSend) {
        do {
          EmitSymbol(e, e.bl_tree, cur);
        } while (--count != 0);
      } else {
        e.bl_tree[cur].fc = static_cast<std::uint16_t>(e.bl_tree[cur].fc + count);
      }
    } else if (cur != 0) {
      // A run equal to prev continues one already cut at run_cap, so all of it goes as a repeat.
      if (cur != prev) {
        if constexpr (kSend) {
          EmitSymbol(e, e.bl_tree, cur);
          count--;
        } else {
          e.bl_tree[cur].fc++;
        }
      }
      if constexpr (kSend) {
        if (count < 3 || count > 6) {
          e.message = " 3_6?";
        }
        EmitSymbol(e, e.bl_tree, kRepeat3To6);
        out_bits(e, static_cast<std::uint32_t>(count - 3), 2);
      } else {
        e.bl_tree[kRepeat3To6].fc++;
      }
    } else if (count <= 10) {
      if constexpr (kSend) {
        EmitSymbol(e, e.bl_tree, kZeros3To10);
        out_bits(e, static_cast<std::uint32_t>(count - 3), 3);
      } else {
        e.bl_tree[kZeros3To10].fc++;
      }
    } else {
      if constexpr (kSend) {
        EmitSymbol(e, e.bl_tree, kZeros11To138);
        out_bits(e, static_cast<std::uint32_t>(count - 11), 7);
      } else {
        e.bl_tree[kZeros11To138].fc++;
      }
    }
    // After a cut inside a run of equal nonzero lengths the rest can be repeats alone, hence the
    // cap of 6 and the floor of 3.
    count = 0;
    prev = cur;
    if (next == 0) {
      run_cap = 138;
      repeat_floor = 3;
    } else if (cur == next) {
      run_cap = 6;
      repeat_floor = 3;
    } else {
      run_cap = 7;
      repeat_floor = 4;
    }
  }
}

}  // namespace

// Builds length_map (length minus 3 to code) and a two-level distance_map: distances below 256
// index it directly, larger ones by d >> 7, so d = 1000 reads entry 256 + 7.
void ct_init(DeflateEncoder& e) {
  e.compressed_bytes = 0;
  e.leftover_bits = 0;

  int length = 0;
  int code = 0;
  for (; code < kLengthCodes - 1; ++code) {
    e.base_length[code] = length;
    for (int n = 0; n < (1 << kLengthExtraBits[code]); ++n) {
      e.length_map[length++] = static_cast<std::uint8_t>(code);
    }
  }
  if (length != 256) {
    e.message = "ct_init: length != 256";
  }
  // Length 258 also falls in code 27's range; symbol 285 sends it without extra bits.
  e.length_map[255] = static_cast<std::uint8_t>(code);

  int dist = 0;
  for (code = 0; code < 16; ++code) {
    e.base_distance[code] = dist;
    for (int n = 0; n < (1 << kDistanceExtraBits[code]); ++n) {
      e.distance_map[dist++] = static_cast<std::uint8_t>(code);
    }
  }
  if (dist != 256) {
    e.message = "ct_init: dist != 256";
  }
  // 256 >> 7 is 2, so the coarse part starts at entry 258, and its bases are multiples of 128.
  dist >>= 7;
  for (; code < kDistCodes; ++code) {
    e.base_distance[code] = dist << 7;
    for (int n = 0; n < (1 << (kDistanceExtraBits[code] - 7)); ++n) {
      e.distance_map[256 + dist++] = static_cast<std::uint8_t>(code);
    }
  }
  if (dist != 256) {
    e.message = "ct_init: 256+dist != 512";
  }

  for (auto& count : e.count_per_length) {
    count = 0;
  }
  // Fixed literal lengths are 8 for 0..143, 9 for 144..255, 7 for 256..279 and 8 for 280..287;
  // count_per_length feeds ct_assign_codes. Fixed distance codes are their own 5-bit number,
  // stored reversed as the output is least significant bit first.
  for (int n = 0; n < kFixedLitCodes; ++n) {
    const int bits = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    e.fixed_lit[n].dl = static_cast<std::uint16_t>(bits);
    e.count_per_length[bits]++;
  }
  ct_assign_codes(e, e.fixed_lit, kFixedLitCodes - 1);
  for (int n = 0; n < kDistCodes; ++n) {
    e.fixed_dist[n].dl = 5;
    e.fixed_dist[n].fc = static_cast<std::uint16_t>(ReverseBits(static_cast<std::uint32_t>(n), 5));
  }
  ct_reset_block(e);
}

void ct_reset_block(DeflateEncoder& e) {
  for (int n = 0; n < kLitCodes; ++n) {
    e.lit_tree[n].fc = 0;
  }
  for (int n = 0; n < kDistCodes; ++n) {
    e.dist_tree[n].fc = 0;
  }
  for (int n = 0; n < kBitLengthCodes; ++n) {
    e.bl_tree[n].fc = 0;
  }
  // Every block ends with the end-of-block symbol, so it counts once from the start.
  e.lit_tree[kEndBlock].fc = 1;
  e.optimal_cost = 0;
  e.fixed_cost = 0;
  e.item_count = 0;
  e.distance_count = 0;
  e.flag_count = 0;
  e.current_flags = 0;
  e.current_flag_bit = 1;
}

bool ct_early_end(const DeflateEncoder& e) {
  // Estimates 8 bits per item plus 5 and the extra bits per distance code, then turns bits into
  // bytes.
  std::uint32_t estimate = e.item_count * 8;
  for (int code = 0; code < kDistCodes; ++code) {
    estimate += e.dist_tree[code].fc * (5u + kDistanceExtraBits[code]);
  }
  estimate >>= 3;
  // block_start goes negative once Slide has moved the window past the block's start, hence the
  // 64-bit difference.
  const auto input =
      static_cast<std::uint32_t>(static_cast<std::int64_t>(e.position) - e.block_start);
  return e.distance_count < e.item_count / 2 && estimate < input / 2;
}

void ct_count_lengths(DeflateEncoder& e, TreeEntry* tree, int largest) {
  // The marker ends the last run; it differs from every real length.
  tree[largest + 1].dl = 0xFFFF;
  WalkLengths<false>(e, tree, largest);
}

void ct_emit_lengths(DeflateEncoder& e, const TreeEntry* tree, int largest) {
  WalkLengths<true>(e, tree, largest);
}

// Trailing code-length codes of length 0, in send order, are dropped, but at least four stay; the
// header costs 3 bits per kept code plus 14 for the three count fields.
int ct_make_length_tree(DeflateEncoder& e) {
  ct_count_lengths(e, e.lit_tree, e.lit_spec.largest);
  ct_count_lengths(e, e.dist_tree, e.dist_spec.largest);
  ct_make_tree(e, e.bl_spec);
  int last_bl = kBitLengthCodes - 1;
  while (last_bl >= 3 && e.bl_tree[kBitLengthOrder[last_bl]].dl == 0) {
    last_bl--;
  }
  e.optimal_cost += 3 * (static_cast<std::uint32_t>(last_bl) + 1) + 5 + 5 + 4;
  return last_bl;
}

void ct_emit_header(DeflateEncoder& e, int lit_count, int dist_count, int cl_count) {
  if (lit_count < 257 || dist_count < 1 || cl_count < 4) {
    e.message = "not enough codes";
  }
  if (lit_count > kLitCodes || dist_count > kDistCodes || cl_count > kBitLengthCodes) {
    e.message = "too many codes";
  }
  // The three count fields, then each kept code-length code's length in 3 bits in send order.
  out_bits(e, static_cast<std::uint32_t>(lit_count - 257), 5);
  out_bits(e, static_cast<std::uint32_t>(dist_count - 1), 5);
  out_bits(e, static_cast<std::uint32_t>(cl_count - 4), 4);
  for (int i = 0; i < cl_count; ++i) {
    out_bits(e, e.bl_tree[kBitLengthOrder[i]].dl, 3);
  }
  ct_emit_lengths(e, e.lit_tree, lit_count - 1);
  ct_emit_lengths(e, e.dist_tree, dist_count - 1);
}

void ct_emit_symbols(DeflateEncoder& e, const TreeEntry* lit_table, const TreeEntry* dist_table) {
  std::uint32_t flags = 0;
  std::uint32_t next_distance = 0;
  // Each item has one flag bit, set for a match; a new flag byte is loaded every 8 items, and
  // distances are taken in the order they were tallied.
  for (std::uint32_t i = 0; i < e.item_count; ++i) {
    if ((i & 7) == 0) {
      flags = e.flag_buffer[i >> 3];
    }
    const std::uint32_t x = e.items[i];
    if ((flags & 1) == 0) {
      EmitSymbol(e, lit_table, static_cast<int>(x));
    } else {
      int c = e.length_map[x];
      EmitSymbol(e, lit_table, kLiterals + 1 + c);
      if (kLengthExtraBits[c] != 0) {
        out_bits(e, x - static_cast<std::uint32_t>(e.base_length[c]), kLengthExtraBits[c]);
      }
      const std::uint32_t d = e.distances[next_distance++];
      // distances holds the distance minus one, which is what d_code and base_distance use.
      c = static_cast<int>(d_code(e, d));
      if (c >= kDistCodes) {
        e.message = "bad d_code";
      }
      EmitSymbol(e, dist_table, c);
      if (kDistanceExtraBits[c] != 0) {
        out_bits(e, d - static_cast<std::uint32_t>(e.base_distance[c]), kDistanceExtraBits[c]);
      }
    }
    flags >>= 1;
  }
  EmitSymbol(e, lit_table, kEndBlock);
}

std::uint32_t ct_end_block(DeflateEncoder& e, const unsigned char* data, std::uint32_t block_len,
                           int last) {
  // Stores the flag byte still being filled, as ct_tally only flushes full ones.
  e.flag_buffer[e.flag_count] = e.current_flags;
  ct_make_tree(e, e.lit_spec);
  ct_make_tree(e, e.dist_spec);
  const int last_bl = ct_make_length_tree(e);

  // The 3 is the block header and the 7 rounds up to whole bytes.
  std::uint32_t opt_bytes = (e.optimal_cost + 3 + 7) >> 3;
  const std::uint32_t fixed_bytes = (e.fixed_cost + 3 + 7) >> 3;
  if (fixed_bytes <= opt_bytes) {
    opt_bytes = fixed_bytes;
  }
  const auto final_bit = static_cast<std::uint32_t>(last);
  // A stored block costs its bytes plus 4 for LEN and NLEN; e.g. block_len 100 against opt_bytes
  // 120 gives 104, so it is stored. data is null once the block's start has slid out of the
  // window.
  if (block_len + 4 <= opt_bytes && data != nullptr) {
    out_bits(e, final_bit, 3);
    // The pending bits and the 3 header bits are padded to a byte before LEN, hence the round-up.
    e.compressed_bytes += (e.leftover_bits + 3 + 7) / 8 + block_len + 4;
    e.leftover_bits = 0;
    out_stored(e, data, block_len);
  } else {
    // opt_bytes equals fixed_bytes on a tie too, so ties go to the fixed block.
    if (fixed_bytes == opt_bytes) {
      out_bits(e, 2 + final_bit, 3);
      ct_emit_symbols(e, e.fixed_lit, e.fixed_dist);
      e.leftover_bits += 3 + e.fixed_cost;
    } else {
      out_bits(e, 4 + final_bit, 3);
      ct_emit_header(e, e.lit_spec.largest + 1, e.dist_spec.largest + 1, last_bl + 1);
      ct_emit_symbols(e, e.lit_tree, e.dist_tree);
      e.leftover_bits += 3 + e.optimal_cost;
    }
    e.compressed_bytes += e.leftover_bits / 8;
    e.leftover_bits %= 8;
  }
  // Cross-checks the block layer's byte and bit count against what the bit output actually
  // emitted.
  if (e.compressed_bytes * 8 + e.leftover_bits != e.bits_emitted) {
    e.message = "bad compressed size";
  }
  ct_reset_block(e);
  if (last != 0) {
    out_align(e);
    // After the final block's padding, adding 7 makes the division below round the total up to
    // whole bytes.
    e.leftover_bits += 7;
  }
  return e.compressed_bytes + e.leftover_bits / 8;
}
