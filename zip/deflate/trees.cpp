// Huffman trees of a block: the heap build, the length limit by moving leaves between length
// counts, and canonical code assignment. Nothing here allocates or emits bits.
#include "zip/deflate/trees.h"

const std::uint8_t kLengthExtraBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const std::uint8_t kDistanceExtraBits[kDistCodes] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,
                                                     4, 4, 5, 5, 6, 6, 7,  7,  8,  8,
                                                     9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const std::uint8_t kBitLengthExtraBits[kBitLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 2, 3, 7};

namespace {

// Heap order: lower frequency first, and on equal frequency the shallower (or equally deep)
// subtree, which keeps the longest codes as short as the frequencies allow.
bool Smaller(const DeflateEncoder& e, const TreeEntry* tree, int a, int b) {
  return tree[a].fc < tree[b].fc || (tree[a].fc == tree[b].fc && e.depth[a] <= e.depth[b]);
}

}  // namespace

std::uint32_t ReverseBits(std::uint32_t code, int length) {
  std::uint32_t reversed = 0;
  for (int i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

void ct_setup_specs(DeflateEncoder& e) {
  e.lit_spec = {e.lit_tree, e.fixed_lit, kLengthExtraBits, kLiterals + 1, kLitCodes, kMaxBits, 0};
  e.dist_spec = {e.dist_tree, e.fixed_dist, kDistanceExtraBits, 0, kDistCodes, kMaxBits, 0};
  e.bl_spec = {e.bl_tree, nullptr, kBitLengthExtraBits, 0, kBitLengthCodes, kMaxBitLengthBits, 0};
}

void ct_sift_down(DeflateEncoder& e, const TreeEntry* tree, int k) {
  const int v = e.heap[k];
  int j = k << 1;
  while (j <= e.heap_length) {
    if (j < e.heap_length && Smaller(e, tree, e.heap[j + 1], e.heap[j])) {
      j++;
    }
    if (Smaller(e, tree, v, e.heap[j])) {
      break;
    }
    e.heap[k] = e.heap[j];
    k = j;
    j <<= 1;
  }
  e.heap[k] = v;
}

void ct_make_tree(DeflateEncoder& e, TreeSpec& tree_spec) {
  TreeEntry* tree = tree_spec.tree;
  e.heap_length = 0;
  e.heap_top = kHeapSize;
  int largest = -1;
  for (int n = 0; n < tree_spec.symbols; ++n) {
    if (tree[n].fc != 0) {
      e.heap[++e.heap_length] = n;
      largest = n;
      e.depth[n] = 0;
    } else {
      tree[n].dl = 0;
    }
  }
  // Deflate needs at least two codes, so a block with fewer gets dummy symbols; their frequency
  // of 1 is taken back out of the costs in advance.
  while (e.heap_length < 2) {
    const int added = largest < 2 ? ++largest : 0;
    e.heap[++e.heap_length] = added;
    tree[added].fc = 1;
    e.depth[added] = 0;
    e.optimal_cost -= 1;
    if (tree_spec.fixed != nullptr) {
      e.fixed_cost -= tree_spec.fixed[added].dl;
    }
  }
  tree_spec.largest = largest;
  for (int k = e.heap_length / 2; k >= 1; --k) {
    ct_sift_down(e, tree, k);
  }
  int node = tree_spec.symbols;
  while (e.heap_length >= 2) {
    const int n = e.heap[1];
    e.heap[1] = e.heap[e.heap_length--];
    ct_sift_down(e, tree, 1);
    const int m = e.heap[1];
    e.heap[--e.heap_top] = n;
    e.heap[--e.heap_top] = m;
    tree[node].fc = static_cast<std::uint16_t>(tree[n].fc + tree[m].fc);
    e.depth[node] = static_cast<std::uint8_t>((e.depth[n] >= e.depth[m] ? e.depth[n] : e.depth[m]) + 1);
    tree[n].dl = tree[m].dl = static_cast<std::uint16_t>(node);
    e.heap[1] = node++;
    ct_sift_down(e, tree, 1);
  }
  e.heap[--e.heap_top] = e.heap[1];
  ct_assign_lengths(e, tree_spec);
  ct_assign_codes(e, tree, largest);
}

void ct_assign_lengths(DeflateEncoder& e, const TreeSpec& tree_spec) {
  TreeEntry* tree = tree_spec.tree;
  const int max_length = tree_spec.max_length;
  for (auto& count : e.count_per_length) {
    count = 0;
  }
  tree[e.heap[e.heap_top]].dl = 0;
  int overflow = 0;
  // The tail of the heap lists parents before their children, so a parent's length is known
  // (and has replaced its own parent link) by the time a child reads it.
  for (int h = e.heap_top + 1; h < kHeapSize; ++h) {
    const int n = e.heap[h];
    int bits = tree[tree[n].dl].dl + 1;
    if (bits > max_length) {
      bits = max_length;
      overflow++;
    }
    tree[n].dl = static_cast<std::uint16_t>(bits);
    if (n > tree_spec.largest) {
      continue;
    }
    e.count_per_length[bits]++;
    const std::uint32_t extra = n >= tree_spec.first_extra ? tree_spec.extra_bits[n - tree_spec.first_extra] : 0;
    const std::uint32_t f = tree[n].fc;
    e.optimal_cost += f * (static_cast<std::uint32_t>(bits) + extra);
    if (tree_spec.fixed != nullptr) {
      e.fixed_cost += f * (tree_spec.fixed[n].dl + extra);
    }
  }
  if (overflow == 0) {
    return;
  }
  // Each round moves one leaf from the deepest allowed level down a level next to a former
  // leaf of a shorter length, which frees room for two overflowed leaves.
  do {
    int bits = max_length - 1;
    while (e.count_per_length[bits] == 0) {
      bits--;
    }
    e.count_per_length[bits]--;
    e.count_per_length[bits + 1] += 2;
    e.count_per_length[max_length]--;
    overflow -= 2;
  } while (overflow > 0);
  int h = kHeapSize;
  for (int bits = max_length; bits != 0; --bits) {
    int n = e.count_per_length[bits];
    while (n != 0) {
      const int m = e.heap[--h];
      if (m > tree_spec.largest) {
        continue;
      }
      if (tree[m].dl != bits) {
        e.optimal_cost += static_cast<std::uint32_t>((bits - tree[m].dl) * static_cast<int>(tree[m].fc));
        tree[m].dl = static_cast<std::uint16_t>(bits);
      }
      n--;
    }
  }
}

void ct_assign_codes(DeflateEncoder& e, TreeEntry* tree, int largest) {
  std::uint32_t next_code[kMaxBits + 1] = {};
  std::uint32_t code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = ((code + e.count_per_length[bits - 1]) << 1) & 0xFFFF;
    next_code[bits] = code;
  }
  if (code + e.count_per_length[kMaxBits] - 1 != 32767) {
    e.message = "inconsistent bit counts";
  }
  for (int n = 0; n <= largest; ++n) {
    const int length = tree[n].dl;
    if (length == 0) {
      continue;
    }
    tree[n].fc = static_cast<std::uint16_t>(ReverseBits(next_code[length]++, length));
  }
}
