// The deflate encoder's single state record, its constants and callback types; the operations on
// it live in the matcher, block, tree and bit-output files beside this one.
#pragma once

#include <cstddef>
#include <cstdint>

// Pulls up to `capacity` bytes of the entry into `buffer`. 0, or 0xFFFFFFFF, means the input
// has ended (whether at its end or because reading failed).
using DeflateInputFn = std::uint32_t (*)(void* owner, unsigned char* buffer,
                                         std::uint32_t capacity);
// Takes `*count` bytes and, once it has taken them, sets `*count` to 0. A count left as it was
// means the bytes could not be written. The return value is not looked at.
using DeflateOutputFn = std::uint32_t (*)(void* owner, const unsigned char* bytes,
                                          std::uint32_t* count);

// Results of deflate_entry.
constexpr std::uint32_t kDeflateOk = 0;
constexpr std::uint32_t kDeflateFailed = 0x5000000;

// The output buffer the caller lends the encoder for one entry.
constexpr std::uint32_t kDeflateBufferSize = 16384;

constexpr std::uint32_t kMinMatch = 3;
constexpr std::uint32_t kMaxMatch = 258;
constexpr std::uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;  // 262
constexpr std::uint32_t kWindowSize = 65536;
constexpr std::uint32_t kHalfWindow = 32768;
constexpr std::uint32_t kMaxDistance = kHalfWindow - kMinLookahead;  // 32506
constexpr std::uint32_t kHashMask = 0x7FFF;
constexpr std::uint32_t kTooFar = 4096;
// The match compare reads whole 8-byte words and may look a few bytes beyond the window's end;
// this tail keeps those reads inside the record.
constexpr std::uint32_t kWindowTail = kMaxMatch + 16;

constexpr int kLengthCodes = 29;
constexpr int kLiterals = 256;
constexpr int kEndBlock = 256;
constexpr int kLitCodes = kLiterals + 1 + kLengthCodes;  // 286
constexpr int kDistCodes = 30;
constexpr int kBitLengthCodes = 19;
constexpr int kHeapSize = 2 * kLitCodes + 1;  // 573
constexpr int kMaxBits = 15;
constexpr int kMaxBitLengthBits = 7;
constexpr int kFixedLitCodes = 288;

constexpr std::uint32_t kItemBufferSize = 32768;
constexpr std::uint32_t kItemLimit = kItemBufferSize - 1;
constexpr std::uint32_t kFlagBufferSize = kItemBufferSize / 8;

// One entry of a code tree: `fc` is the frequency while counting and building, the bit-reversed
// code once codes are assigned; `dl` is the parent node while building, the code length after.
struct TreeEntry {
  std::uint16_t fc;
  std::uint16_t dl;
};

// What ct_make_tree needs to know about one of the three trees of a block.
struct TreeSpec {
  TreeEntry* tree;
  const TreeEntry* fixed;  // null for the code-length tree
  const std::uint8_t* extra_bits;
  int first_extra;
  int symbols;
  int max_length;
  int largest;  // largest symbol in use, set by ct_make_tree
};

// One position's place on the chain of positions that share its three-byte hash: how far back
// the previous one lies (when there is none, the distance to position 0, which is never a
// candidate and so ends the walk), and a counter one above the previous one's, so that the
// difference of two counters on a chain is how many steps apart they are.
struct ChainLink {
  std::uint16_t back;
  std::uint16_t order;
};

// Distances back to the positions down one position's four-byte chain (positions whose first
// four bytes hash alike), nearest first.
constexpr int kQuadLinks = 8;
struct QuadRecord {
  std::uint16_t distance[kQuadLinks];
};
constexpr std::uint32_t kQuadHashBits = 15;

struct DeflateEncoder {
  // Common.
  void* owner;
  std::int32_t level;
  DeflateInputFn input_fn;
  DeflateOutputFn output_fn;
  const char* message;  // null when empty

  // Matcher.
  alignas(64) unsigned char window[kWindowSize + kWindowTail];
  // The chain walk visits, nearest first, the positions that share the three-byte hash of the
  // bytes to match, up to a count and a reach. Most of them cannot give a longer match: their
  // first four bytes differ from those to match. Once a match of three is in hand the walk
  // follows a second chain instead, of positions whose first four bytes hash alike, which holds
  // every candidate that can still win, in the same order; the three-byte chain's counters say
  // where each lies on the walk, so it stops where the plain walk would.
  //
  // For position p, quads[p mod 32768] holds how far back the first positions down its
  // four-byte chain lie, set when p is inserted from the record of the position it links to:
  // one dependent load brings several candidates. Distances, unlike positions, do not change
  // when the window slides, so only the heads are rewritten then. A distance is capped at
  // 65535, which is out of reach from anywhere.
  alignas(64) QuadRecord quads[kHalfWindow];
  ChainLink links[kHalfWindow];
  std::uint16_t heads[kHalfWindow];
  std::uint16_t quad_heads[1u << kQuadHashBits];
  std::uint32_t window_size;
  std::int32_t block_start;
  std::uint32_t hash;
  std::uint32_t prev_length;
  std::uint32_t position;
  std::uint32_t match_start;
  std::uint32_t end_of_input;
  std::uint32_t lookahead;
  std::uint32_t chain_limit;
  std::uint32_t lazy_limit;
  std::uint32_t chain_cut_length;
  std::uint32_t enough_length;

  // Blocks.
  std::uint8_t length_map[256];
  std::uint8_t distance_map[512];
  std::int32_t base_length[kLengthCodes];
  std::int32_t base_distance[kDistCodes];
  std::uint8_t items[kItemBufferSize];
  std::uint16_t distances[kItemBufferSize];
  std::uint8_t flag_buffer[kFlagBufferSize];
  std::uint32_t item_count;
  std::uint32_t distance_count;
  std::uint32_t flag_count;
  std::uint8_t current_flags;
  std::uint8_t current_flag_bit;
  std::uint32_t compressed_bytes;
  std::uint32_t leftover_bits;

  // Trees.
  TreeEntry lit_tree[kHeapSize];
  TreeEntry dist_tree[2 * kDistCodes + 1];
  TreeEntry fixed_lit[kFixedLitCodes];
  TreeEntry fixed_dist[kDistCodes];
  TreeEntry bl_tree[2 * kBitLengthCodes + 1];
  TreeSpec lit_spec;
  TreeSpec dist_spec;
  TreeSpec bl_spec;
  std::uint16_t count_per_length[kMaxBits + 1];
  std::int32_t heap[kHeapSize];
  std::int32_t heap_length;
  std::int32_t heap_top;
  std::uint8_t depth[kHeapSize];
  std::uint32_t optimal_cost;
  std::uint32_t fixed_cost;

  // Bit output.
  std::uint32_t pending_bits;
  std::int32_t pending_count;
  unsigned char* buffer;
  std::uint32_t fill;
  std::uint32_t capacity;
  std::uint32_t bits_emitted;
  // Set when output_fn could not take the bytes handed to it; the entry then stops reading.
  bool output_failed;
};

static_assert(sizeof(DeflateEncoder) <= 2 * 1024 * 1024,
              "the encoder record must stay within 2 MiB");

// Allocates a zeroed record with its three TreeSpec records set up, or gives null when memory is
// short. One allocation; nothing else is ever allocated by the encoder.
DeflateEncoder* CreateDeflateEncoder();
void DestroyDeflateEncoder(DeflateEncoder* encoder);

// Where CreateDeflateEncoder takes its memory from (calloc by default). Tests put a failing one in
// to see that a writer survives an encoder it cannot have; null restores the default.
using DeflateAllocFn = void* (*)(std::size_t count, std::size_t size);
void SetDeflateAllocator(DeflateAllocFn alloc);

// What one entry's compression is bound to: the owner handed back to both callbacks and the
// caller's output buffer of kDeflateBufferSize bytes.
struct DeflateBinding {
  void* owner;
  DeflateInputFn input_fn;
  DeflateOutputFn output_fn;
  unsigned char* buffer;
};

// Compresses one entry at level 8 into a raw deflate stream. Creates the encoder into `*encoder`
// when there is none yet and keeps it there for later entries. Sets bit 1 (the value 2) of
// `*flags`. Gives kDeflateOk or kDeflateFailed (a consistency test failed, output_fn could not
// take bytes, or no encoder could be allocated, in which case nothing was read or written) and
// the compressed size in `*compressed_size`.
std::uint32_t deflate_entry(DeflateEncoder** encoder, const DeflateBinding& binding,
                            std::uint16_t* flags, std::uint32_t* compressed_size);
