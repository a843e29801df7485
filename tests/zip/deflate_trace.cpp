// An independent deflate reader written for tests: canonical decoding bit by bit, recording
// what each block carried. Speed does not matter here.
#include "deflate_trace.h"

#include <stdexcept>

namespace {

// Base values and extra-bit counts for length symbols 257 to 285 from the deflate format; a length
// is the base plus the extra bits, e.g. symbol 265 reads one bit for 11 or 12.
constexpr int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance codes 0 to 29 work the same way, e.g. code 4 reads one bit for distance 5 or 6.
constexpr int kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                               33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the 3-bit lengths of the 19 code-length symbols are sent.
constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Every malformed input throws this, and TraceDeflate turns it into ok being false.
struct Broken : std::runtime_error {
  Broken() : std::runtime_error("broken stream") {}
};

// Reads bits least significant first within each byte, as deflate packs them; it holds a
// reference, so the vector must outlive the reader.
class BitReader {
 public:
  explicit BitReader(const Bytes& bytes) : bytes_(bytes) {}
  int Bit() {
    // Running past the last byte counts as a broken stream instead of reading zeros.
    if (at_ >= bytes_.size() * 8) throw Broken();
    const int bit = (bytes_[at_ / 8] >> (at_ % 8)) & 1;
    ++at_;
    return bit;
  }
  // The first bit read becomes bit 0 of the result, so multi-bit fields and the 16-bit stored
  // lengths come out in their natural order.
  int Bits(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v |= Bit() << i;
    return v;
  }
  // Skips to the next byte boundary, as stored blocks require; a position already on a boundary
  // stays where it is.
  void Align() { at_ = (at_ + 7) / 8 * 8; }
  std::size_t BytesUsed() const { return (at_ + 7) / 8; }
  std::size_t Position() const { return at_; }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

// A canonical code: how many codes have each length, and the symbols sorted by length and then by
// value.
struct Code {
  int count[16] = {};
  std::vector<int> symbols;
};

Code MakeCode(const std::vector<int>& lengths) {
  Code code;
  for (int length : lengths) code.count[length]++;
  // Length 0 marks an unused symbol, so it must not count as a code.
  code.count[0] = 0;
  for (int length = 1; length <= 15; ++length) {
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == length) code.symbols.push_back(static_cast<int>(s));
    }
  }
  return code;
}

// Canonical decoding one bit at a time: first is the lowest code of the current length and index
// where its symbols start; e.g. lengths 2,1,3,3 for symbols 0 to 3 give codes 10, 0, 110, 111, and
// bits 1 then 0 stop at length 2 with symbols[1], symbol 0.
int Decode(BitReader& in, const Code& code) {
  int value = 0, first = 0, index = 0;
  for (int length = 1; length <= 15; ++length) {
    value |= in.Bit();
    const int count = code.count[length];
    // value is below first + count exactly when the bits read so far form a code of this length.
    if (value - count < first) return code.symbols[static_cast<std::size_t>(index + value - first)];
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  // No code of up to 15 bits matched, as happens with an incomplete or empty code.
  throw Broken();
}

void ReadSymbols(BitReader& in, Trace& trace, TraceBlock& block, const Code& lit,
                 const Code& dist) {
  for (;;) {
    const int symbol = Decode(in, lit);
    if (symbol < 256) {
      // Literals record length and distance 0.
      trace.tokens.push_back({0, 0, static_cast<std::uint16_t>(symbol)});
      trace.output.push_back(static_cast<unsigned char>(symbol));
      continue;
    }
    if (symbol == 256) return;
    if (symbol > 285) throw Broken();
    // Symbols 286 and 287 are rejected above, so the table index stays within 0 to 28.
    const int length = kLengthBase[symbol - 257] + in.Bits(kLengthExtra[symbol - 257]);
    const int d = Decode(in, dist);
    // Distance codes 30 and 31 are rejected for the same reason.
    if (d > 29) throw Broken();
    const int distance = kDistBase[d] + in.Bits(kDistExtra[d]);
    if (static_cast<std::size_t>(distance) > trace.output.size()) throw Broken();
    // Copying one byte at a time lets a distance shorter than the length repeat freshly written
    // bytes, e.g. distance 1 repeats the last byte length times.
    for (int i = 0; i < length; ++i) trace.output.push_back(trace.output[trace.output.size() - distance]);
    trace.tokens.push_back({static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance),
                            static_cast<std::uint16_t>(symbol)});
  }
  (void)block;
}

void ReadDynamicHeader(BitReader& in, TraceBlock& block) {
  // Header counts: 257 to 288 literal/length lengths, 1 to 32 distance lengths and 4 to 19
  // code-length lengths.
  block.hlit = in.Bits(5) + 257;
  block.hdist = in.Bits(5) + 1;
  block.hclen = in.Bits(4) + 4;
  std::vector<int> cl_lengths(19, 0);
  for (int i = 0; i < block.hclen; ++i) cl_lengths[kOrder[i]] = in.Bits(3);
  const Code cl = MakeCode(cl_lengths);
  std::vector<int> lengths;
  const auto total = static_cast<std::size_t>(block.hlit + block.hdist);
  // Literal and distance lengths are read as one sequence, so a repeat may run across the boundary
  // between them.
  while (lengths.size() < total) {
    const int symbol = Decode(in, cl);
    int extra = 0;
    if (symbol < 16) {
      lengths.push_back(symbol);
    } else if (symbol == 16) {
      // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first.
      if (lengths.empty()) throw Broken();
      extra = in.Bits(2);
      lengths.insert(lengths.end(), static_cast<std::size_t>(3 + extra), lengths.back());
    } else if (symbol == 17) {
      extra = in.Bits(3);
      // Symbol 17 writes 3 to 10 zeros; symbol 18 below writes 11 to 138.
      lengths.insert(lengths.end(), static_cast<std::size_t>(3 + extra), 0);
    } else {
      extra = in.Bits(7);
      lengths.insert(lengths.end(), static_cast<std::size_t>(11 + extra), 0);
    }
    block.length_symbols.emplace_back(symbol, extra);
  }
  // A repeat that overshoots the total leaves too many lengths and is rejected here.
  if (lengths.size() != total) throw Broken();
  block.lit_lengths.assign(lengths.begin(), lengths.begin() + block.hlit);
  block.dist_lengths.assign(lengths.begin() + block.hlit, lengths.end());
}

}  // namespace

Trace TraceDeflate(const Bytes& stream) {
  Trace trace;
  BitReader in(stream);
  try {
    bool final = false;
    while (!final) {
      TraceBlock block;
      block.start_bit = in.Position();
      // Each block begins with a final flag bit and a two-bit type; the loop ends after the block
      // whose flag is set.
      block.final = final = in.Bit() == 1;
      block.type = in.Bits(2);
      block.first_token = trace.tokens.size();
      const std::size_t before = trace.output.size();
      if (block.type == 0) {
        in.Align();
        const int len = in.Bits(16);
        const int nlen = in.Bits(16);
        // A stored length must be followed by its ones' complement.
        if ((len ^ 0xFFFF) != nlen) throw Broken();
        block.stored_length = static_cast<std::uint32_t>(len);
        for (int i = 0; i < len; ++i) trace.output.push_back(static_cast<unsigned char>(in.Bits(8)));
      } else if (block.type == 1) {
        std::vector<int> lit(288);
        // Fixed codes: lengths 8, 9, 7 and 8 for the four symbol ranges, and 5 bits for all 30
        // distance codes.
        for (int s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        ReadSymbols(in, trace, block, MakeCode(lit), MakeCode(std::vector<int>(30, 5)));
      } else if (block.type == 2) {
        ReadDynamicHeader(in, block);
        ReadSymbols(in, trace, block, MakeCode(block.lit_lengths), MakeCode(block.dist_lengths));
      } else {
        throw Broken();
      }
      block.end_bit = in.Position();
      block.token_count = trace.tokens.size() - block.first_token;
      block.input_bytes = trace.output.size() - before;
      trace.blocks.push_back(std::move(block));
    }
    trace.bytes_used = in.BytesUsed();
    // ok also needs the last block to end in the stream's last byte, so trailing bytes fail the
    // trace.
    trace.ok = trace.bytes_used == stream.size();
  } catch (const Broken&) {
    // On a broken stream the completed blocks and the tokens decoded so far are kept; only ok is
    // false.
    trace.ok = false;
  }
  return trace;
}
