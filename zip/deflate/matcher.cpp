// The LZ77 layer of the encoder: window refill and slide, the hash-chain search with its
// word-at-a-time compare, and the lazy-evaluation loop at level 8.
#include "zip/deflate/matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zip/deflate/blocks.h"

namespace {

constexpr std::uint32_t kSlideAt = kHalfWindow + kMaxDistance;  // 65274

// Level 8: chain-cut length, lazy limit, enough length, chain limit.
constexpr std::uint32_t kChainCutLength = 32;
constexpr std::uint32_t kLazyLimit = 128;
constexpr std::uint32_t kEnoughLength = 258;
constexpr std::uint32_t kChainLimit = 1024;

inline std::uint16_t Load16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint32_t Load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Offset of the first byte where the two strings differ, from offset 3 on, at most 258. Whole
// words are compared; the first set bit of their difference names the byte.
inline std::uint32_t MatchLength(const unsigned char* scan, const unsigned char* match) {
  for (std::uint32_t offset = 3; offset < kMaxMatch; offset += 8) {
    const std::uint64_t diff = Load64(scan + offset) ^ Load64(match + offset);
    if (diff != 0) {
      std::uint32_t byte;
      if constexpr (std::endian::native == std::endian::little) {
        byte = static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
      } else {
        byte = static_cast<std::uint32_t>(std::countl_zero(diff)) / 8;
      }
      const std::uint32_t length = offset + byte;
      return length < kMaxMatch ? length : kMaxMatch;
    }
  }
  return kMaxMatch;
}

// p's chain is the candidate followed by the candidate's own chain, each distance `step` longer.
// The source is read whole before the record is written: p and the candidate may share a
// record (the candidate is then out of reach and the rest is never followed).
inline void ChainFrom(QuadRecord& record, const QuadRecord& source, std::uint32_t step) {
#if defined(__SSE2__)
  static_assert(sizeof(QuadRecord) == 16, "a record is one vector");
  const __m128i on = _mm_adds_epu16(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(&source.distance[0])),
      _mm_set1_epi16(static_cast<short>(step)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&record.distance[0]),
                   _mm_or_si128(_mm_slli_si128(on, 2), _mm_cvtsi32_si128(static_cast<int>(step))));
#else
  QuadRecord copy;
  std::memcpy(&copy, &source, sizeof copy);
  record.distance[0] = static_cast<std::uint16_t>(step);
  for (int k = 1; k < kQuadLinks; ++k) {
    record.distance[k] = static_cast<std::uint16_t>(std::min(copy.distance[k - 1] + step, 0xFFFFu));
  }
#endif
}

inline std::uint32_t QuadHash(const unsigned char* p) {
  return (Load32(p) * 0x9E3779B1u) >> (32 - kQuadHashBits);
}

// Puts p at the head of its chains and gives the previous head of its three-byte chain.
inline std::uint32_t Insert(DeflateEncoder& e, std::uint32_t p) {
  e.hash = ((e.hash << 5) ^ e.window[p + 2]) & kHashMask;
  const std::uint32_t candidate = e.heads[e.hash];
  e.heads[e.hash] = static_cast<std::uint16_t>(p);
  ChainLink& link = e.links[p & kHashMask];
  link.order = static_cast<std::uint16_t>(e.links[candidate & kHashMask].order + 1);
  link.back = static_cast<std::uint16_t>(p - candidate);
  const std::uint32_t quad_hash = QuadHash(e.window + p);
  const std::uint32_t quad_candidate = e.quad_heads[quad_hash];
  ChainFrom(e.quads[p & kHashMask], e.quads[quad_candidate & kHashMask], p - quad_candidate);
  e.quad_heads[quad_hash] = static_cast<std::uint16_t>(p);
  return candidate;
}

inline std::uint16_t SlidDown(std::uint16_t position) {
  return static_cast<std::uint16_t>(position >= kHalfWindow ? position - kHalfWindow : 0);
}

inline void Slide(DeflateEncoder& e) {
  std::memcpy(e.window, e.window + kHalfWindow, kHalfWindow);
  e.match_start -= kHalfWindow;
  e.position -= kHalfWindow;
  e.block_start -= static_cast<std::int32_t>(kHalfWindow);
  for (auto& head : e.heads) {
    head = SlidDown(head);
  }
  for (auto& head : e.quad_heads) {
    head = SlidDown(head);
  }
}

inline const unsigned char* BlockData(const DeflateEncoder& e) {
  return e.block_start >= 0 ? e.window + e.block_start : nullptr;
}

inline std::uint32_t BlockLength(const DeflateEncoder& e) {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(e.position) - e.block_start);
}

inline void EndBlock(DeflateEncoder& e) {
  ct_end_block(e, BlockData(e), BlockLength(e), 0);
  e.block_start = static_cast<std::int32_t>(e.position);
}

inline bool InputEnded(std::uint32_t n) { return n == 0 || n == 0xFFFFFFFF; }

}  // namespace

void lz_start(DeflateEncoder& e, int level, std::uint16_t* flags) {
  e.window_size = kWindowSize;
  for (auto& head : e.heads) {
    head = 0;
  }
  for (auto& head : e.quad_heads) {
    head = 0;
  }
  e.chain_cut_length = kChainCutLength;
  e.lazy_limit = kLazyLimit;
  e.enough_length = kEnoughLength;
  e.chain_limit = kChainLimit;
  (void)level;
  *flags = static_cast<std::uint16_t>(*flags | 2);
  e.position = 0;
  e.block_start = 0;
  const std::uint32_t n = e.input_fn(e.owner, e.window, kWindowSize);
  if (InputEnded(n)) {
    e.end_of_input = 1;
    e.lookahead = 0;
    return;
  }
  e.lookahead = n;
  e.end_of_input = 0;
  if (e.lookahead < kMinLookahead) {
    lz_refill(e);
  }
  e.hash = 0;
  e.hash = ((e.hash << 5) ^ e.window[0]) & kHashMask;
  e.hash = ((e.hash << 5) ^ e.window[1]) & kHashMask;
}

void lz_refill(DeflateEncoder& e) {
  do {
    std::uint32_t more = e.window_size - e.lookahead - e.position;
    if (e.position >= kSlideAt) {
      Slide(e);
      more += kHalfWindow;
    }
    if (e.end_of_input != 0) {
      return;
    }
    // Once the archive file has refused bytes the entry is lost; reading on would only burn
    // time, so the input is treated as ended.
    if (e.output_failed) {
      e.end_of_input = 1;
      return;
    }
    if (more < 2) {
      e.message = "more < 2";
    }
    const std::uint32_t n = e.input_fn(e.owner, e.window + e.position + e.lookahead, more);
    if (InputEnded(n)) {
      e.end_of_input = 1;
    } else {
      e.lookahead += n;
    }
  } while (e.lookahead < kMinLookahead && e.end_of_input == 0);
}

std::uint32_t lz_find_match(DeflateEncoder& e, std::uint32_t candidate) {
  std::uint32_t chain = e.chain_limit;
  std::uint32_t best = e.prev_length;
  const std::uint32_t position = e.position;
  const unsigned char* const window = e.window;
  const unsigned char* const scan = window + position;
  const auto limit =
      static_cast<std::int32_t>(position > kMaxDistance ? position - kMaxDistance : 0);
  if (e.prev_length >= e.chain_cut_length) {
    chain >>= 2;
  }
  if (position > e.window_size - kMinLookahead) {
    e.message = "insufficient lookahead";
  }
  // Every later candidate lies before this one, since each link is at least one byte long.
  const bool future = candidate >= position;
  const std::uint32_t first = candidate;
  const std::uint32_t chain_length = chain;
  // The four single-byte checks (at the best length, the byte before it, and the first two)
  // are made as two 16-bit compares, with one branch for both.
  const std::uint16_t scan_start = Load16(scan);
  std::uint16_t scan_end = Load16(scan + best - 1);
  // Measures a candidate that passed the quick checks; true when the search is over because the
  // match is long enough.
  auto measure = [&](std::uint32_t candidate_at) {
    const std::uint32_t length = MatchLength(scan, window + candidate_at);
    if (position + length > e.window_size) {
      e.message = "wild scan";
    }
    if (length <= best) {
      return false;
    }
    e.match_start = candidate_at;
    best = length;
    if (best >= e.enough_length) {
      return true;
    }
    scan_end = Load16(scan + best - 1);
    return false;
  };
  auto examine = [&](std::uint32_t candidate_at) {
    const unsigned char* const match = window + candidate_at;
    if (((Load16(match + best - 1) ^ scan_end) | (Load16(match) ^ scan_start)) != 0) {
      return false;
    }
    return measure(candidate_at);
  };
  // The four-byte chain holds the bytes as they were hashed; near the input's end they may
  // have been hashed beyond it, so there the three-byte chain is walked to its end.
  const bool quad_walk = e.lookahead >= kMinLookahead;
  // Walks the three-byte chain until a match of three is in hand; true when the search is over.
  auto walk_three_byte_chain = [&] {
    for (;;) {
      if (examine(candidate)) {
        return true;
      }
      if (quad_walk && best >= kMinMatch) {
        return false;
      }
      const std::int32_t next =
          static_cast<std::int32_t>(candidate) - e.links[candidate & kHashMask].back;
      if (next <= limit || --chain == 0) {
        return true;
      }
      candidate = static_cast<std::uint32_t>(next);
    }
  };
  // From then on only a candidate whose first four bytes are those at `scan` can be longer.
  // They are taken from the four-byte chain of `scan` itself, skipping those that merely hash
  // alike; a candidate's place on the plain walk is its distance in steps from the first. The
  // ones the walk has already examined come round again but cannot be longer than `best`.
  auto walk_four_byte_chain = [&] {
    const std::uint32_t scan_quad = Load32(scan);
    const std::uint16_t first_order = e.links[first & kHashMask].order;
    auto from = static_cast<std::int32_t>(position);
    for (;;) {
      QuadRecord record;
      std::memcpy(&record, &e.quads[static_cast<std::uint32_t>(from) & kHashMask], sizeof record);
      const std::int32_t last = from - record.distance[kQuadLinks - 1];
      __builtin_prefetch(&e.quads[static_cast<std::uint32_t>(last) & kHashMask]);
#pragma GCC unroll 8
      for (int k = 0; k < kQuadLinks; ++k) {
        const std::int32_t next = from - record.distance[k];
        if (next <= limit) {
          return;
        }
        const unsigned char* const match = window + next;
        if (Load32(match) != scan_quad) {
          continue;
        }
        const auto steps =
            static_cast<std::uint16_t>(first_order - e.links[next & kHashMask].order);
        if (steps >= chain_length) {
          return;
        }
        if (Load16(match + best - 1) == scan_end && measure(static_cast<std::uint32_t>(next))) {
          return;
        }
      }
      // Every distance is at least one, so the walk goes back each round; the test keeps it
      // finite even if a record were not.
      if (last >= from) {
        return;
      }
      from = last;
    }
  };
  if (!walk_three_byte_chain()) {
    walk_four_byte_chain();
  }
  if (future) {
    e.message = "no future";
  }
  return best;
}

std::uint32_t lz_compress_lazy(DeflateEncoder& e) {
  std::uint32_t candidate = 0;
  std::uint32_t prev_match_start = 0;
  bool literal_pending = false;
  std::uint32_t match_length = kMinMatch - 1;
  while (e.lookahead != 0) {
    if (e.lookahead >= kMinMatch) {
      candidate = Insert(e, e.position);
    }
    e.prev_length = match_length;
    prev_match_start = e.match_start;
    match_length = kMinMatch - 1;
    if (candidate != 0 && e.prev_length < e.lazy_limit && e.position - candidate <= kMaxDistance) {
      if (e.enough_length > e.lookahead) {
        e.enough_length = e.lookahead;
      }
      match_length = lz_find_match(e, candidate);
      if (match_length > e.lookahead) {
        match_length = e.lookahead;
      }
      // A 3-byte match far back costs more bits than its three literals.
      if (match_length == kMinMatch && e.position - e.match_start > kTooFar) {
        match_length = kMinMatch - 1;
      }
    }
    if (e.prev_length >= kMinMatch && match_length <= e.prev_length) {
      const std::uint32_t last_insert = e.position + e.lookahead - kMinMatch;
      const bool end =
          ct_tally(e, e.position - 1 - prev_match_start, e.prev_length - kMinMatch);
      e.lookahead -= e.prev_length - 1;
      for (std::uint32_t k = e.prev_length - 2; k != 0; --k) {
        e.position++;
        if (e.position <= last_insert) {
          candidate = Insert(e, e.position);
        }
      }
      literal_pending = false;
      match_length = kMinMatch - 1;
      e.position++;
      if (end) {
        EndBlock(e);
      }
    } else if (literal_pending) {
      if (ct_tally(e, 0, e.window[e.position - 1])) {
        EndBlock(e);
      }
      e.position++;
      e.lookahead--;
    } else {
      literal_pending = true;
      e.position++;
      e.lookahead--;
    }
    if (e.lookahead < kMinLookahead) {
      lz_refill(e);
    }
  }
  if (literal_pending) {
    ct_tally(e, 0, e.window[e.position - 1]);
  }
  return ct_end_block(e, BlockData(e), BlockLength(e), 1);
}
