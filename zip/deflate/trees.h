// Huffman tree construction for one block: length-limited code lengths, canonical codes and the
// bit costs that decide the block type. Counting and sending symbols is blocks.h's part.
#pragma once

#include <cstdint>

#include "zip/deflate/deflate_encoder.h"

// Extra bits of the 29 length codes, the 30 distance codes and the 19 code-length codes.
extern const std::uint8_t kLengthExtraBits[kLengthCodes];
extern const std::uint8_t kDistanceExtraBits[kDistCodes];
extern const std::uint8_t kBitLengthExtraBits[kBitLengthCodes];

// Builds the tree of `tree_spec` from the frequencies in its table and adds its share to the optimal
// (and, with a fixed table, the fixed) cost.
void ct_make_tree(DeflateEncoder& e, TreeSpec& tree_spec);
void ct_sift_down(DeflateEncoder& e, const TreeEntry* tree, int k);
void ct_assign_lengths(DeflateEncoder& e, const TreeSpec& tree_spec);
// Canonical codes, bit-reversed for sending, for symbols 0..largest from their lengths and the
// encoder's count per length.
void ct_assign_codes(DeflateEncoder& e, TreeEntry* tree, int largest);

// Sets up the three TreeSpec records of a freshly allocated encoder.
void ct_setup_specs(DeflateEncoder& e);

// The low `length` bits of `code` in reverse order.
std::uint32_t ReverseBits(std::uint32_t code, int length);
