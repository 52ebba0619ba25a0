/*
 * Decompresses raw deflate streams and computes CRC-32 without any outside library. inflate_raw
 * builds an Inflater around a BitReader over the input. run reads each block header and passes the
 * block to stored, fixed or dynamic; the two Huffman kinds end in codes, which decodes literals
 * and back-references through lookup tables made by build. Output is appended to the caller's
 * string, and bytes already in it before the call are neither counted against the limit nor
 * reachable by a back-reference.
 */
#include "zip_inflate.h"

#include <array>
#include <vector>

namespace korvane::shell::zip {

namespace {

// Deflate codes are at most 15 bits long, so the per-length counts and table widths are sized by
// this.
constexpr int kMaxBits = 15;

// Table-driven CRC-32: entry n is byte n after eight shift-and-conditional-XOR steps, so crc32
// then needs one lookup per input byte.
std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Reads the stream least significant bit first, as deflate packs it. Past the end of the input
// it reads zero bits and remembers that it did, so a decode that needed them fails.
class BitReader {
 public:
  explicit BitReader(std::string_view in) : in_(in) {}

  // The next `n` (at most 24) bits without using them up.
  std::uint32_t peek(int n) {
    // Refills whole bytes until at least n bits are held. With n at most 24, at most 23 bits are
    // held before the last refill, so the 64-bit buffer never holds more than 31.
    while (count_ < n) {
      std::uint32_t byte = 0;
      if (pos_ < in_.size()) byte = static_cast<unsigned char>(in_[pos_]);
      // pos_ advances even past the end of the input, which is how overrun later tells that
      // padding zeros were used.
      ++pos_;
      buffer_ |= static_cast<std::uint64_t>(byte) << count_;
      count_ += 8;
    }
    return static_cast<std::uint32_t>(buffer_ & ((1u << n) - 1));
  }
  void drop(int n) {
    buffer_ >>= n;
    count_ -= n;
  }
  std::uint32_t bits(int n) {
    if (n == 0) return 0;
    std::uint32_t v = peek(n);
    drop(n);
    return v;
  }
  // Whether any bit used so far lay past the end of the input.
  bool overrun() const { return pos_ - static_cast<std::size_t>(count_ / 8) > in_.size(); }

  // Stored blocks start on a byte boundary and are copied byte for byte.
  void align_to_byte() {
    // Drops the bits left in the current byte, then returns the whole unread bytes still buffered
    // to the input by stepping pos_ back. Example: with 13 bits buffered, 5 are dropped and 8
    // remain, so pos_ moves back one byte.
    drop(count_ & 7);
    pos_ -= static_cast<std::size_t>(count_ / 8);
    buffer_ = 0;
    count_ = 0;
  }
  // The offset of the next unread bit's byte; a partly used byte counts as consumed.
  std::size_t position() const { return pos_ - static_cast<std::size_t>(count_ / 8); }
  std::string_view rest() const {
    return pos_ < in_.size() ? in_.substr(pos_) : std::string_view();
  }
  // May move pos_ past the end; overrun and position then reflect that.
  void skip_bytes(std::size_t n) { pos_ += n; }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
  // Bits read but not yet used, the next one in the lowest position; count_ says how many are
  // valid.
  std::uint64_t buffer_ = 0;
  int count_ = 0;
};

// A canonical Huffman code as one lookup table indexed by the next `bits` input bits (in stream
// order); each slot holds the symbol and its code length, length 0 where no code matches (an
// incomplete code, which deflate allows only in degenerate cases).
struct Huffman {
  // Width of the lookup index: the longest code length, or 1 when every length is zero, so the
  // table is never empty.
  int bits = 0;
  std::vector<std::uint16_t> symbol;
  std::vector<std::uint8_t> length;
};

// Builds the table from code lengths; an error text for an over-subscribed code.
std::string build(const std::uint8_t* lengths, int count, Huffman& code) {
  // Counts codes per length; index 0 is then cleared so unused symbols take no code space.
  std::array<int, kMaxBits + 1> per_length{};
  int longest = 0;
  for (int i = 0; i < count; ++i) {
    ++per_length[lengths[i]];
    if (lengths[i] > longest) longest = lengths[i];
  }
  per_length[0] = 0;
  // left is the number of unused codes at each length: it doubles per length and loses one per
  // code, so a negative value means more codes than the bits allow. Example: three codes of length
  // 1 give 2 - 3 = -1. An incomplete code, with left still positive at the end, is accepted.
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= per_length[len];
    if (left < 0) return "over-subscribed Huffman code";
  }
  code.bits = longest == 0 ? 1 : longest;
  code.symbol.assign(std::size_t{1} << code.bits, 0);
  code.length.assign(std::size_t{1} << code.bits, 0);
  std::array<std::uint32_t, kMaxBits + 2> next{};
  std::uint32_t c = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    // First codeword of each length, by the canonical rule. Example: lengths 2, 1, 3, 3 for
    // symbols A to D give B = 0, A = 10, C = 110, D = 111.
    c = (c + static_cast<std::uint32_t>(per_length[len - 1])) << 1;
    next[len] = c;
  }
  for (int sym = 0; sym < count; ++sym) {
    int len = lengths[sym];
    if (len == 0) continue;
    std::uint32_t codeword = next[len]++;
    // Deflate sends codes most significant bit first: reverse them to index by stream order.
    std::uint32_t reversed = 0;
    for (int b = 0; b < len; ++b) reversed |= ((codeword >> b) & 1u) << (len - 1 - b);
    // A code shorter than the table width owns every slot whose low len bits equal it, so fill
    // steps by 2^len. Example: with a 3-bit table, a length-1 code 0 fills slots 0, 2, 4 and 6.
    for (std::uint32_t fill = reversed; fill < code.symbol.size(); fill += 1u << len) {
      code.symbol[fill] = static_cast<std::uint16_t>(sym);
      code.length[fill] = static_cast<std::uint8_t>(len);
    }
  }
  return {};
}

// The next symbol, or -1 when the bits match no code.
int decode(BitReader& in, const Huffman& code) {
  // Peeks a full table width even near the end of the input; the zero padding this may read only
  // matters if the matched code used it, which overrun then reports.
  std::uint32_t index = in.peek(code.bits);
  int len = code.length[index];
  // A length of 0 marks a slot that an incomplete code leaves unassigned.
  if (len == 0) return -1;
  in.drop(len);
  return code.symbol[index];
}

// Base lengths and extra-bit counts for length symbols 257 to 285, indexed by symbol minus 257.
// Example: symbol 266 is index 9, base 13 plus one extra bit, so a length of 13 or 14.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The same scheme for distance symbols 0 to 29. Example: symbol 4 is base 5 plus one extra bit, so
// a distance of 5 or 6.
constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                     4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                     9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

class Inflater {
 public:
  // start_ remembers the output size on entry, so produced() counts only the bytes this call
  // appended.
  Inflater(std::string_view in, std::size_t max_out, std::string& out)
      : in_(in), max_out_(max_out), out_(out), start_(out.size()) {}

  InflateResult run() {
    InflateResult result;
    bool last = false;
    // Blocks follow one another until the one flagged last, or the first error.
    while (!last && result.error.empty()) {
      // The final-block flag comes first, then the two-bit type, both least significant bit first.
      last = in_.bits(1) == 1;
      switch (in_.bits(2)) {
        case 0:
          result.error = stored();
          break;
        case 1:
          result.error = fixed();
          break;
        case 2:
          result.error = dynamic();
          break;
        default:
          result.error = "invalid block type";
          break;
      }
      // Checked after every block, because a block decoded partly from padding zeros can otherwise
      // look valid.
      if (result.error.empty() && in_.overrun()) result.error = "the compressed data is cut short";
    }
    // Set on success and on failure alike.
    result.consumed = in_.position();
    return result;
  }

 private:
  std::size_t produced() const { return out_.size() - start_; }

  std::string stored() {
    // Stored data starts at the next byte boundary, after whatever bits are left in the header's
    // byte.
    in_.align_to_byte();
    std::string_view rest = in_.rest();
    if (rest.size() < 4) return "the compressed data is cut short";
    auto u16 = [&](std::size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(rest[i])) |
             static_cast<unsigned>(static_cast<unsigned char>(rest[i + 1])) << 8;
    };
    unsigned len = u16(0);
    // LEN is followed by its one's complement; XOR with 0xFFFF must reproduce that second field.
    if ((len ^ 0xFFFFu) != u16(2)) return "a stored block's length check does not match";
    // rest.size() is at least 4 here, so the subtraction cannot wrap.
    if (rest.size() - 4 < len) return "the compressed data is cut short";
    // Checked before appending, so an oversized stored block allocates nothing.
    if (produced() + len > max_out_) return "the data is larger than declared";
    out_.append(rest.substr(4, len));
    in_.skip_bytes(4 + len);
    return {};
  }

  std::string fixed() {
    // Built once, on the first fixed block, as a function-local static. Literal/length code
    // lengths are 8, 9, 7 and 8 across four symbol ranges, and every distance code has length 5.
    // Symbols 286 and 287 get codes here, but codes rejects them as invalid lengths.
    static const auto tables = [] {
      std::pair<Huffman, Huffman> t;
      std::array<std::uint8_t, 288> lit{};
      for (int i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      std::array<std::uint8_t, 30> dist{};
      dist.fill(5);
      build(lit.data(), 288, t.first);
      build(dist.data(), 30, t.second);
      return t;
    }();
    return codes(tables.first, tables.second);
  }

  std::string dynamic() {
    // The header can declare up to 288 literal/length codes and 32 distance codes; counts beyond
    // 286 and 30 are refused before any array is indexed with them.
    const int nlen = static_cast<int>(in_.bits(5)) + 257;
    const int ndist = static_cast<int>(in_.bits(5)) + 1;
    const int ncode = static_cast<int>(in_.bits(4)) + 4;
    if (nlen > 286 || ndist > 30) return "a block declares too many codes";
    // Code-length code lengths arrive in this fixed order; those not sent stay zero.
    static constexpr std::array<int, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> code_lengths{};
    for (int i = 0; i < ncode; ++i)
      code_lengths[kOrder[i]] = static_cast<std::uint8_t>(in_.bits(3));
    Huffman length_code;
    if (auto e = build(code_lengths.data(), 19, length_code); !e.empty()) return e;

    std::array<std::uint8_t, 286 + 30> lengths{};
    int index = 0;
    // Literal/length and distance lengths form one sequence, so a repeat may run from one into the
    // other.
    while (index < nlen + ndist) {
      int sym = decode(in_, length_code);
      if (sym < 0) return "invalid code lengths";
      if (sym < 16) {
        lengths[index++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      int repeat = 0;
      // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes
      // 11 to 138 zeros; value stays 0 for the last two.
      if (sym == 16) {
        if (index == 0) return "a repeated code length has nothing to repeat";
        value = lengths[index - 1];
        repeat = 3 + static_cast<int>(in_.bits(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(in_.bits(3));
      } else {
        repeat = 11 + static_cast<int>(in_.bits(7));
      }
      // Example: with 20 lengths still to come, a symbol 18 asking for 138 is refused before
      // anything is written past the declared count.
      if (index + repeat > nlen + ndist) return "too many code lengths";
      while (repeat-- > 0) lengths[index++] = value;
      if (in_.overrun()) return "the compressed data is cut short";
    }
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0) return "a block has no end code";
    Huffman lit, dist;
    // The distance lengths start right after the nlen literal/length lengths.
    if (auto e = build(lengths.data(), nlen, lit); !e.empty()) return e;
    if (auto e = build(lengths.data() + nlen, ndist, dist); !e.empty()) return e;
    return codes(lit, dist);
  }

  std::string codes(const Huffman& lit, const Huffman& dist) {
    for (;;) {
      int sym = decode(in_, lit);
      if (sym < 0) return "invalid literal or length code";
      if (in_.overrun()) return "the compressed data is cut short";
      if (sym < 256) {
        // Checked before every byte, so the output never grows past max_out_.
        if (produced() >= max_out_) return "the data is larger than declared";
        out_.push_back(static_cast<char>(sym));
        continue;
      }
      if (sym == 256) return {};
      // Symbols 257 to 285 index the length tables; 286 and 287 can only be reached through the
      // fixed code.
      sym -= 257;
      if (sym >= 29) return "invalid length code";
      std::size_t len = kLengthBase[sym] + in_.bits(kLengthExtra[sym]);
      int dsym = decode(in_, dist);
      if (dsym < 0 || dsym >= 30) return "invalid distance code";
      std::size_t distance = kDistBase[dsym] + in_.bits(kDistExtra[dsym]);
      if (in_.overrun()) return "the compressed data is cut short";
      // Measured against appended bytes only, so a back-reference never reaches text that was in
      // out before the call.
      if (distance > produced()) return "a distance reaches before the start of the data";
      if (produced() + len > max_out_) return "the data is larger than declared";
      // Byte by byte: the source may overlap what is being written.
      std::size_t from = out_.size() - distance;
      // Example: with "ab" produced, distance 2 and length 5 append a, b, a, b, a, each read after
      // the previous byte was pushed.
      for (std::size_t i = 0; i < len; ++i) out_.push_back(out_[from + i]);
    }
  }

  BitReader in_;
  std::size_t max_out_;
  std::string& out_;
  std::size_t start_;
};

}  // namespace

// Inverting before and after lets a call continue from an earlier result: crc32(b, crc32(a))
// equals the CRC of a followed by b. The default 0 starts a fresh checksum.
std::uint32_t crc32(std::string_view data, std::uint32_t crc) {
  static const auto table = make_crc_table();
  crc = ~crc;
  for (char ch : data) crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

// A fresh Inflater per stream, so no decoding state survives the call.
InflateResult inflate_raw(std::string_view in, std::size_t max_out, std::string& out) {
  return Inflater(in, max_out, out).run();
}

}  // namespace korvane::shell::zip
