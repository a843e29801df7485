// Block layer of the encoder: the literal and match buffers of the current block, the early and
// forced block ends, and the choice and emission of stored, fixed or dynamic blocks.
#pragma once

#include <cstdint>

#include "zip/deflate/deflate_encoder.h"

// Distance code of a distance minus one (0..32767).
inline std::uint32_t d_code(const DeflateEncoder& e, std::uint32_t d) {
  return d < 256 ? e.distance_map[d] : e.distance_map[256 + (d >> 7)];
}

void ct_init(DeflateEncoder& e);
void ct_reset_block(DeflateEncoder& e);

// Ends the block early when it has many items, few matches and codes small against its input.
bool ct_early_end(const DeflateEncoder& e);

// Records a literal (`distance` 0, `item` the byte) or a match (`distance` 1..32506, `item` the
// length minus 3). True when the block should end now.
inline bool ct_tally(DeflateEncoder& e, std::uint32_t distance, std::uint32_t item) {
  e.items[e.item_count++] = static_cast<std::uint8_t>(item);
  if (distance == 0) {
    e.lit_tree[item].fc++;
  } else {
    const std::uint32_t d = distance - 1;
    const std::uint32_t code = d_code(e, d & 0x7FFF);
    if (!(static_cast<std::uint16_t>(d) < kMaxDistance && item <= 255 && code < kDistCodes &&
          d < 0x8000)) [[unlikely]] {
      e.message = "ct_tally: bad match";
    }
    e.lit_tree[kLiterals + 1 + e.length_map[item & 0xFF]].fc++;
    e.dist_tree[code].fc++;
    e.distances[e.distance_count++] = static_cast<std::uint16_t>(d);
    e.current_flags |= e.current_flag_bit;
  }
  e.current_flag_bit = static_cast<std::uint8_t>(e.current_flag_bit << 1);
  if ((e.item_count & 7) == 0) {
    e.flag_buffer[e.flag_count++] = e.current_flags;
    e.current_flags = 0;
    e.current_flag_bit = 1;
  }
  if ((e.item_count & 0xFFF) == 0 && ct_early_end(e)) {
    return true;
  }
  return e.item_count == kItemLimit || e.distance_count == kItemBufferSize;
}

// Emits the current block as the cheapest of stored (only when `data`, the block's input in the
// window, is there), fixed or dynamic. Gives the entry's compressed size so far in bytes.
std::uint32_t ct_end_block(DeflateEncoder& e, const unsigned char* data, std::uint32_t block_len,
                           int last);

void ct_count_lengths(DeflateEncoder& e, TreeEntry* tree, int largest);
void ct_emit_lengths(DeflateEncoder& e, const TreeEntry* tree, int largest);
int ct_make_length_tree(DeflateEncoder& e);
void ct_emit_header(DeflateEncoder& e, int lit_count, int dist_count, int cl_count);
void ct_emit_symbols(DeflateEncoder& e, const TreeEntry* lit_table, const TreeEntry* dist_table);
