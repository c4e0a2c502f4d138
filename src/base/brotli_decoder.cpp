// The project's own Brotli decoder, for targets without a Brotli library (Windows). It decodes whole streams held
// in memory, keeps the whole output as its window, and refuses every stream the format does not allow.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/brotli.hpp"
#include "base/brotli_format.hpp"

namespace quarvel {
namespace {

struct Invalid {};  // thrown inside the decoder only; brotliDecodeStandalone turns it into "no result"

// Hands out bits lowest first within each byte. bits_ holds count_ loaded bits not yet taken, the
// next one at bit 0, and next_ is the first byte not loaded. With at most 24 bits asked for,
// loading a byte at a time keeps count_ at 31 or less, well inside 64 bits.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint32_t read(unsigned n) {  // n <= 24
    while (count_ < n) {
      if (next_ >= data_.size()) throw Invalid{};  // truncated
      bits_ |= static_cast<std::uint64_t>(data_[next_++]) << count_;
      count_ += 8;
    }
    const auto v = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return v;
  }
  std::uint32_t bit() { return read(1); }
  /// The next `n` bits (n <= 24) without taking them; bits past the end of the data read as zero.
  std::uint32_t peek(unsigned n) {
    // Stops quietly at the end of the data: the last code of a stream may be shorter than the
    // look-up width, so a shortage becomes an error only when skip takes the bits.
    while (count_ < n && next_ < data_.size()) {
      bits_ |= static_cast<std::uint64_t>(data_[next_++]) << count_;
      count_ += 8;
    }
    return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
  }
  /// Takes `n` bits that peek has shown; fails when they run past the end.
  void skip(unsigned n) {
    if (n > count_) throw Invalid{};  // truncated
    bits_ >>= n;
    count_ -= n;
  }
  /// Skips to the next byte boundary; the skipped bits must be zero.
  void alignToByte() {
    // Only whole bytes are loaded, so count_ % 8 is what remains of the byte in progress. Bytes
    // that peek loaded ahead stay in bits_ and are not lost.
    if (read(count_ % 8) != 0) throw Invalid{};
  }
  /// The next byte of a byte-aligned reader.
  std::uint8_t byte() { return static_cast<std::uint8_t>(read(8)); }
  /// Whether every byte has been taken (the remaining bits of the last byte having been read or aligned).
  bool atEnd() const { return next_ == data_.size() && count_ == 0; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t next_ = 0;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

constexpr unsigned kMaxCodeLength = 15;

/// A canonical prefix code (codes are read starting with their first bit). Codes of up to kRootBits bits are
/// found with one table look-up, longer ones a bit at a time.
constexpr unsigned kRootBits = 8;

// Each byte with its bits in reverse order. Shifting an entry right by 8 - len reverses a code of
// len bits: the two-bit code 10 gives 0x40, and 0x40 >> 6 is 01.
constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned v = 0; v < 256; ++v)
    for (unsigned b = 0; b < 8; ++b)
      if (v & (1u << b)) t[v] = static_cast<std::uint8_t>(t[v] | (0x80u >> b));
  return t;
}();

// symbols_ holds the used symbols by code length and then by value, which is the order of the
// canonical codes. The constructor fills the root table from it, and decodeLong indexes it
// directly. The constructor does not check that the lengths form a complete code; readPrefixCode
// does that before building one.
class PrefixCode {
 public:
  PrefixCode() = default;
  /// From code lengths per symbol (0 = unused). A single used symbol makes a code that reads no bits.
  explicit PrefixCode(std::span<const std::uint8_t> lengths) {
    std::array<std::uint16_t, kMaxCodeLength + 2> offsets{};
    unsigned used = 0;
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s]) {
        ++counts_[lengths[s]];
        ++used;
        single_ = static_cast<std::uint16_t>(s);
      }
    if (used == 0) throw Invalid{};
    singleOnly_ = used == 1;
    // offsets[len] becomes the place in symbols_ where the codes of that length start; the loop
    // below advances it as it places symbols.
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) offsets[len + 1] = offsets[len] + counts_[len];
    symbols_.resize(used);
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s]) symbols_[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
    // The tables stay unfilled for a lone symbol, so decode must test singleOnly_ before it looks
    // at them.
    if (singleOnly_) return;
    unsigned longest = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len)
      if (counts_[len]) longest = len;
    // A code whose longest length is under 8 gets a smaller table, so building it costs less.
    rootBits_ = std::min(longest, kRootBits);
    const std::uint32_t rootSize = 1u << rootBits_;
    // The canonical codes in symbol order, each entered (bit-reversed, as it is read) for every root index it
    // begins.
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len, code <<= 1) {
      for (unsigned n = 0; n < counts_[len]; ++n, ++code, ++k) {
        // The loop header still advances code and k, so the numbering of the later codes stays
        // right.
        if (len > kRootBits) continue;
        const std::uint32_t reversed = kReversedBytes[code] >> (kRootBits - len);
        // Every index whose low len bits equal the reversed code gets the entry. Lengths 1, 2, 2
        // give codes 0, 10, 11 and a table of four: the first symbol fills 0 and 2, the second 1,
        // the third 3.
        for (std::uint32_t i = reversed; i < rootSize; i += 1u << len)
          root_[i] = Entry{symbols_[k], static_cast<std::uint8_t>(len)};
      }
    }
  }

  std::uint16_t decode(BitReader& in) const {
    if (singleOnly_) return single_;
    // Peeking takes nothing, so when the entry has length 0, decodeLong starts again from the
    // first bit of the code.
    const Entry e = root_[in.peek(rootBits_)];
    if (e.length) {
      in.skip(e.length);
      return e.symbol;
    }
    return decodeLong(in);
  }

 private:
  struct Entry {
    std::uint16_t symbol = 0;
    std::uint8_t length = 0;  // 0: the code is longer than the root
  };

  // Walks the lengths upward. `first` is the lowest code of the current length and `index` the
  // place of its symbol in symbols_, so a code less than `count` above `first` is a match at that
  // same distance from `index`.
  std::uint16_t decodeLong(BitReader& in) const {
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      code |= static_cast<int>(in.bit());
      const int count = counts_[len];
      if (code - count < first) return symbols_[static_cast<std::size_t>(index + (code - first))];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    throw Invalid{};  // cannot happen for the complete codes the reader builds
  }

  std::array<Entry, 1u << kRootBits> root_;  // the first 2^rootBits_ entries are used
  unsigned rootBits_ = 0;
  std::array<std::uint16_t, kMaxCodeLength + 1> counts_{};
  std::vector<std::uint16_t> symbols_;
  std::uint16_t single_ = 0;
  bool singleOnly_ = false;
};

unsigned bitsFor(std::size_t alphabetSize) {  // the smallest n with 2^n >= size
  unsigned n = 0;
  while ((std::size_t{1} << n) < alphabetSize) ++n;
  return n;
}

// Reads one code description and returns the finished code. Only complete codes get through, apart
// from those with a single used symbol, and PrefixCode relies on that.
PrefixCode readPrefixCode(BitReader& in, std::size_t alphabetSize) {
  std::vector<std::uint8_t> lengths(alphabetSize, 0);
  const std::uint32_t hskip = in.read(2);
  if (hskip == 1) {  // a simple code: up to four symbols listed
    const unsigned nsym = in.read(2) + 1;
    std::array<std::uint32_t, 4> symbols{};
    for (unsigned i = 0; i < nsym; ++i) {
      // The field is as wide as the alphabet needs, e.g. 10 bits for 704 symbols, so it can name
      // symbols beyond the end; those are refused.
      symbols[i] = in.read(bitsFor(alphabetSize));
      if (symbols[i] >= alphabetSize) throw Invalid{};
      for (unsigned j = 0; j < i; ++j)
        if (symbols[j] == symbols[i]) throw Invalid{};
    }
    static constexpr std::uint8_t kShapes[5][4] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 2, 0}, {2, 2, 2, 2}, {1, 2, 3, 3}};
    // The extra bit is read only for four symbols and picks lengths 1, 2, 3, 3 over 2, 2, 2, 2.
    // Symbols of equal length need no sorting here, as PrefixCode orders them by value.
    const unsigned shape = nsym == 4 && in.bit() ? 4 : nsym - 1;
    if (nsym == 1) lengths[symbols[0]] = 1;  // one symbol: a code of no bits
    else
      for (unsigned i = 0; i < nsym; ++i) lengths[symbols[i]] = kShapes[shape][i];
    return PrefixCode(lengths);
  }

  // A complex code: first the code lengths of the code-length alphabet, in this order, each in a fixed code.
  static constexpr std::uint8_t kOrder[18] = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::array<std::uint8_t, 18> clLengths{};
  // `space` is the unused share of a complete code in units of 1/32: a length of 2 uses 8 units,
  // one of 5 uses 1. The loop stops once it is used up, and the remaining lengths stay zero.
  int space = 32, nonZero = 0;
  for (unsigned i = hskip; i < 18 && space > 0; ++i) {
    // The fixed code of code-length code lengths, by its bits in reading order: 0 0 → 0, 0 1 → 3, 1 0 → 4,
    // 1 1 0 → 2, 1 1 1 0 → 1, 1 1 1 1 → 5.
    std::uint8_t value;
    if (!in.bit()) value = in.bit() ? 3 : 0;
    else if (!in.bit()) value = 4;
    else if (!in.bit()) value = 2;
    else value = in.bit() ? 5 : 1;
    clLengths[kOrder[i]] = value;
    if (value) {
      space -= 32 >> value;
      ++nonZero;
    }
  }
  // One lone code length is allowed although it leaves space over, because it makes a code that
  // reads no bits.
  if (nonZero != 1 && space != 0) throw Invalid{};
  const PrefixCode clCode(clLengths);

  std::size_t symbol = 0;
  // A repeat of the previous length may come before any length was read; it then repeats 8.
  std::uint8_t previous = 8, repeatLength = 0;
  std::uint32_t repeat = 0;
  // Same accounting as `space`, in units of 2^-15 because lengths go up to 15.
  int left = 32768;
  while (symbol < alphabetSize && left > 0) {
    const std::uint16_t code = clCode.decode(in);
    if (code < 16) {
      repeat = 0;
      lengths[symbol++] = static_cast<std::uint8_t>(code);
      if (code) {
        previous = static_cast<std::uint8_t>(code);
        left -= 32768 >> code;
      }
      continue;
    }
    const unsigned extra = code == 16 ? 2 : 3;
    const std::uint8_t length = code == 16 ? previous : 0;
    if (length != repeatLength) {
      repeat = 0;
      repeatLength = length;
    }
    const std::uint32_t before = repeat;
    // Repeat codes in a row for the same length extend one count instead of adding separate ones.
    // A code 16 with extra bits 1 gives 4; a second with extra bits 2 gives (4 - 2) * 4 + 5 = 13,
    // so 9 more lengths are written.
    if (repeat > 0) repeat = (repeat - 2) << extra;
    repeat += in.read(extra) + 3;
    const std::uint32_t added = repeat - before;
    if (symbol + added > alphabetSize) throw Invalid{};
    for (std::uint32_t k = 0; k < added; ++k) lengths[symbol++] = length;
    if (length) left -= static_cast<int>(added) * (32768 >> length);
  }
  // A positive rest means an incomplete code, a negative one too many codes; both are refused.
  if (left != 0) throw Invalid{};
  return PrefixCode(lengths);
}

// A single 0 bit means 1. Otherwise n = 0 gives 2, and n = 7 with all extra bits set gives 128 +
// 127 + 1 = 256.
std::uint32_t readCount256(BitReader& in) {  // 1..256 (NBLTYPES, NTREES)
  if (!in.bit()) return 1;
  const unsigned n = in.read(3);
  return (1u << n) + in.read(n) + 1;
}

// In these tables a length is the base plus the value of the extra bits, and each base follows the
// end of the previous range: block length code 4 covers 17 to 24, code 5 starts at 25.
constexpr std::uint32_t kBlockLengthBase[26] = {1,   5,   9,   13,  17,  25,   33,   41,   49,   65,   81,   97,    113,
                                                145, 177, 209, 241, 305, 369, 497,  753,  1265, 2289, 4337, 8433, 16625};
constexpr std::uint8_t kBlockLengthExtra[26] = {2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, 24};

constexpr std::uint32_t kInsertBase[24] = {0,  1,  2,  3,  4,   5,   6,   8,   10,  14,   18,   26,
                                           34, 50, 66, 98, 130, 194, 322, 578, 1090, 2114, 6210, 22594};
constexpr std::uint8_t kInsertExtra[24] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 12, 14, 24};
constexpr std::uint32_t kCopyBase[24] = {2,  3,  4,  5,  6,   7,   8,   9,   10,  12,   14,   18,
                                         22, 30, 38, 54, 70, 102, 134, 198, 326, 582, 1094, 2118};
constexpr std::uint8_t kCopyExtra[24] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 24};
// Per 64-symbol cell of the insert-and-copy alphabet: the first insert and copy length codes.
constexpr std::uint8_t kCellInsert[11] = {0, 0, 0, 0, 8, 8, 0, 16, 8, 16, 16};
// Read together with kCellInsert: command 330 is in cell 5, whose codes start at 8 and 8; its low
// six bits are 001 and 010, giving insert code 9 and copy code 10.
constexpr std::uint8_t kCellCopy[11] = {0, 8, 0, 8, 0, 8, 16, 0, 16, 8, 16};

/// One category's block switching (literals, commands or distances).
struct BlockSwitch {
  std::uint32_t types = 1;
  PrefixCode typeCode, countCode;
  std::uint32_t current = 0, previous = 1;
  // Applies when there is just one type and no lengths are coded. It equals the largest meta-block
  // length, so the literals cannot run out of it.
  std::uint32_t remaining = 1u << 24;

  std::uint32_t readCount(BitReader& in) const {
    const std::uint16_t c = countCode.decode(in);
    return kBlockLengthBase[c] + in.read(kBlockLengthExtra[c]);
  }
  // Leaves the defaults in place for a single type, in which case no codes and no first length
  // follow in the stream.
  void read(BitReader& in) {
    types = readCount256(in);
    if (types < 2) return;
    typeCode = readPrefixCode(in, types + 2);
    countCode = readPrefixCode(in, 26);
    remaining = readCount(in);
  }
  /// Takes one item of the current block, switching to the next block first when this one is used up.
  void take(BitReader& in) {
    if (remaining == 0) {
      const std::uint16_t code = typeCode.decode(in);
      // Code 0 returns to the type before the current one, code 1 goes to the next type with
      // wrap-around, and the others name type code - 2. That is why the alphabet has types + 2
      // symbols.
      std::uint32_t next = code == 0 ? previous : code == 1 ? (current + 1) % types : code - 2u;
      previous = current;
      current = next;
      remaining = readCount(in);
    }
    --remaining;
  }
};

// Returns the tree number for each context and sets `trees` to the number of trees. Every entry is
// below `trees`, so callers can index their code lists with it unchecked.
std::vector<std::uint8_t> readContextMap(BitReader& in, std::size_t size, std::uint32_t& trees) {
  trees = readCount256(in);
  std::vector<std::uint8_t> map(size, 0);
  if (trees < 2) return map;
  // Symbols 1 to rleMax stand for runs of zeros, so the tree numbers above zero are shifted up by
  // rleMax.
  const std::uint32_t rleMax = in.bit() ? in.read(4) + 1 : 0;
  const PrefixCode code = readPrefixCode(in, trees + rleMax);
  for (std::size_t i = 0; i < size;) {
    const std::uint16_t c = code.decode(in);
    if (c == 0) {
      map[i++] = 0;
    } else if (c <= rleMax) {
      const std::size_t zeros = (std::size_t{1} << c) + in.read(c);
      if (i + zeros > size) throw Invalid{};
      i += zeros;  // already zero
    } else {
      map[i++] = static_cast<std::uint8_t>(c - rleMax);
    }
  }
  if (in.bit()) {  // inverse move-to-front
    std::array<std::uint8_t, 256> mtf;
    for (unsigned k = 0; k < 256; ++k) mtf[k] = static_cast<std::uint8_t>(k);
    for (auto& v : map) {
      const std::uint8_t index = v;
      // The value moves to the front and those before it shift back by one: entries 1, 1, 0 become
      // 1, 0, 0. Indexes are below the tree count, so only values below it are ever moved or
      // produced.
      v = mtf[index];
      std::memmove(mtf.data() + 1, mtf.data(), index);
      mtf[0] = v;
    }
  }
  return map;
}

// Holds what lasts across meta-blocks: the bit position, the output, the window limit and the last
// four distances. Block types, context maps and prefix codes are local to compressedBlock and are
// read anew for each compressed meta-block.
class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> stream, std::size_t initialCapacity) : in_(stream) {
    out_.reserve(initialCapacity);
  }

  // Serves for one call, as it uses up the reader and moves the output out. Each turn of the loop
  // handles one meta-block: skipped metadata, raw bytes or compressed data.
  std::string run() {
    readWindowBits();
    bool last = false;
    while (!last) {
      last = in_.bit();
      if (last && in_.bit()) break;  // ISLASTEMPTY
      const std::uint32_t nibbles = in_.read(2);
      if (nibbles == 3) {  // metadata: skipped
        if (in_.bit()) throw Invalid{};
        const std::uint32_t skipBytes = in_.read(2);
        std::uint32_t skip = 0;
        for (std::uint32_t i = 0; i < skipBytes; ++i) {
          const std::uint32_t b = in_.read(8);
          // A zero top byte would be a longer way to write a smaller length, so it is refused; a
          // single byte may be zero.
          if (i + 1 == skipBytes && skipBytes > 1 && b == 0) throw Invalid{};
          skip |= b << (8 * i);
        }
        if (skipBytes) ++skip;
        in_.alignToByte();
        for (std::uint32_t i = 0; i < skip; ++i) in_.byte();
        continue;
      }
      std::uint32_t length = 0;
      for (std::uint32_t i = 0; i < nibbles + 4; ++i) {
        const std::uint32_t nibble = in_.read(4);
        // The same rule for the meta-block length: with five or six nibbles the top one must not
        // be zero.
        if (i + 1 == nibbles + 4 && nibbles + 4 > 4 && nibble == 0) throw Invalid{};
        length |= nibble << (4 * i);
      }
      // The stream stores the length less one, so nibbles 15, 0, 0, 0 mean 16 bytes and a zero
      // length cannot be written here.
      ++length;
      // The last meta-block has no such bit, so `last` must be tested before reading it.
      if (!last && in_.bit()) {  // uncompressed
        in_.alignToByte();
        for (std::uint32_t i = 0; i < length; ++i) out_.push_back(static_cast<char>(in_.byte()));
        continue;
      }
      compressedBlock(length);
    }
    in_.alignToByte();
    if (!in_.atEnd()) throw Invalid{};  // bytes after the end of the stream
    return std::move(out_);
  }

 private:
  // Yields 10 to 24 window bits: a first 0 bit means 16, a non-zero n gives 18 to 24, and m gives
  // 17 when zero or else 10 to 15.
  void readWindowBits() {
    unsigned wbits = 16;
    if (in_.bit()) {
      const unsigned n = in_.read(3);
      if (n) {
        wbits = 17 + n;
      } else {
        const unsigned m = in_.read(3);
        if (m == 1) throw Invalid{};
        wbits = m ? 8 + m : 17;
      }
    }
    // The farthest distance that still means earlier output. The whole output is kept in memory,
    // so this does not limit storage; it decides where dictionary references begin.
    maxBackward_ = (std::size_t{1} << wbits) - 16;
  }

  // Turns a distance code into a distance of at least 1. Codes below 16 are relative to recent
  // distances, the next `direct` codes are the distances 1 to `direct`, and the rest read extra
  // bits.
  std::size_t readDistance(std::uint16_t code, std::uint32_t postfix, std::uint32_t direct) {
    if (code < 16) {
      static constexpr std::uint8_t kRing[16] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
      static constexpr int kDelta[16] = {0, 0, 0, 0, -1, 1, -2, 2, -3, 3, -1, 1, -2, 2, -3, 3};
      // kRing counts back from the latest distance, and adding 4 keeps the index from going below
      // zero. Signed arithmetic is needed because the delta may bring the result to zero or less.
      const long long d = static_cast<long long>(ring_[(ringIndex_ + 4 - 1 - kRing[code]) % 4]) + kDelta[code];
      if (d <= 0) throw Invalid{};
      return static_cast<std::size_t>(d);
    }
    if (code < 16 + direct) return code - 15u;
    const std::uint32_t c = code - direct - 16;
    const std::uint32_t high = c >> postfix, low = c & ((1u << postfix) - 1);
    const unsigned bits = 1 + (high >> 1);
    // With postfix and direct both 0, code 18 gives high = 2, bits = 2 and offset = 4, so it
    // covers distances 5 to 8.
    const std::size_t offset = ((std::size_t{2} + (high & 1)) << bits) - 4;
    return ((offset + in_.read(bits)) << postfix) + low + direct + 1;
  }

  // Appends a dictionary word for a distance beyond maxDistance. `copy` is the length of the
  // stored word; the transform may make the text written longer or shorter.
  void dictionaryWord(std::size_t distance, std::size_t maxDistance, std::uint32_t copy, std::size_t end) {
    static constexpr std::uint8_t kSizeBits[25] = {0, 0, 0, 0, 10, 10, 11, 11, 10, 10, 10, 10, 10,
                                                   9, 9, 8, 7, 7, 8, 7, 7, 6, 6, 5, 5};
    if (copy < 4 || copy > 24) throw Invalid{};
    std::size_t offset = 0;
    // Words are grouped by length, with 2^kSizeBits words in each group, so the groups of shorter
    // words are skipped.
    for (std::uint32_t len = 4; len < copy; ++len) offset += (std::size_t{len}) << kSizeBits[len];
    const std::size_t id = distance - maxDistance - 1;
    // The low bits choose the word and the high bits the transform: for length 4, with 10 bits, id
    // 1025 is word 1 with transform 1.
    const std::size_t index = id & ((std::size_t{1} << kSizeBits[copy]) - 1), transform = id >> kSizeBits[copy];
    const auto transforms = brotli_format::transforms();
    if (transform >= transforms.size()) throw Invalid{};
    const auto& t = transforms[transform];
    const auto dict = brotli_format::dictionary();
    char word[24];
    std::memcpy(word, dict.data() + offset + index * copy, copy);
    std::size_t from = 0, size = copy;
    using Kind = brotli_format::WordTransform::Kind;
    // The word is shortened before any upper-casing, so UTF-8 sequences are judged within what
    // remains.
    if (t.kind == Kind::OmitFirst) from = std::min<std::size_t>(t.count, size);
    if (t.kind == Kind::OmitLast) size -= std::min<std::size_t>(t.count, size);
    if (from > size) from = size;
    const std::size_t length = size - from;
    if (t.kind == Kind::UppercaseFirst || t.kind == Kind::UppercaseAll) {
      for (std::size_t i = 0; i < length;) {
        i += uppercase(word + from, length, i);
        if (t.kind == Kind::UppercaseFirst) break;
      }
    }
    // The limit applies to the transformed text with prefix and suffix, not to `copy`.
    if (out_.size() + t.prefix.size() + length + t.suffix.size() > end) throw Invalid{};
    out_.append(t.prefix).append(word + from, length).append(t.suffix);
  }

  /// The format's upper-casing of the character at `i` of a word of `size` bytes; returns its length.
  static std::size_t uppercase(char* w, std::size_t size, std::size_t i) {
    // Goes by the lead byte alone and flips fixed bits, which is not true Unicode case mapping. A
    // returned length may pass the end of the word; the writes are bounded by `size` and the
    // caller's loop then ends.
    const auto c = static_cast<std::uint8_t>(w[i]);
    if (c < 0xC0) {
      if (c >= 'a' && c <= 'z') w[i] = static_cast<char>(c ^ 32);
      return 1;
    }
    if (c < 0xE0) {
      if (i + 1 < size) w[i + 1] = static_cast<char>(w[i + 1] ^ 32);
      return 2;
    }
    if (i + 2 < size) w[i + 2] = static_cast<char>(w[i + 2] ^ 5);
    return 3;
  }

  // Reads the headers in the order the stream has them, then runs commands until `length` bytes
  // have been added. Each command inserts literals and then copies from earlier output or the
  // dictionary.
  void compressedBlock(std::uint32_t length) {
    const std::size_t end = out_.size() + length;
    BlockSwitch literals, commands, distances;
    literals.read(in_);
    commands.read(in_);
    distances.read(in_);
    const std::uint32_t postfix = in_.read(2);
    const std::uint32_t direct = in_.read(4) << postfix;
    std::vector<std::uint8_t> modes(literals.types);
    for (auto& m : modes) m = static_cast<std::uint8_t>(in_.read(2));
    std::uint32_t literalTrees = 0, distanceTrees = 0;
    // There are 64 literal contexts per literal block type and 4 distance contexts per distance
    // block type.
    const auto literalMap = readContextMap(in_, 64 * std::size_t{literals.types}, literalTrees);
    const auto distanceMap = readContextMap(in_, 4 * std::size_t{distances.types}, distanceTrees);
    std::vector<PrefixCode> literalCodes, commandCodes, distanceCodes;
    literalCodes.reserve(literalTrees);
    commandCodes.reserve(commands.types);
    distanceCodes.reserve(distanceTrees);
    for (std::uint32_t i = 0; i < literalTrees; ++i) literalCodes.push_back(readPrefixCode(in_, 256));
    for (std::uint32_t i = 0; i < commands.types; ++i) commandCodes.push_back(readPrefixCode(in_, 704));
    for (std::uint32_t i = 0; i < distanceTrees; ++i)
      distanceCodes.push_back(readPrefixCode(in_, 16 + direct + (48u << postfix)));
    const auto lookup = brotli_format::contextLookup();

    while (out_.size() < end) {
      commands.take(in_);
      const std::uint16_t command = commandCodes[commands.current].decode(in_);
      const unsigned cell = command >> 6;
      const unsigned insertCode = kCellInsert[cell] + ((command >> 3) & 7), copyCode = kCellCopy[cell] + (command & 7);
      // The extra bits of the insert length come before those of the copy length, so these two
      // statements must keep their order.
      const std::uint32_t insert = kInsertBase[insertCode] + in_.read(kInsertExtra[insertCode]);
      const std::uint32_t copy = kCopyBase[copyCode] + in_.read(kCopyExtra[copyCode]);
      for (std::uint32_t i = 0; i < insert; ++i) {
        if (out_.size() >= end) throw Invalid{};
        literals.take(in_);
        const std::size_t n = out_.size();
        // The context looks at the whole output, so it carries over from earlier meta-blocks;
        // before the start, the bytes count as zero.
        const std::uint8_t p1 = n > 0 ? static_cast<std::uint8_t>(out_[n - 1]) : 0;
        const std::uint8_t p2 = n > 1 ? static_cast<std::uint8_t>(out_[n - 2]) : 0;
        const std::size_t mode = std::size_t{modes[literals.current]} << 9;
        const unsigned context = lookup[mode + p1] | lookup[mode + 256 + p2];
        out_.push_back(static_cast<char>(literalCodes[literalMap[64 * literals.current + context]].decode(in_)));
      }
      if (out_.size() >= end) break;  // the meta-block ends after the literals; the copy part is unused

      std::size_t distance;
      bool fromRing = false;
      // Commands below 128 have no distance code: they reuse the last distance and take no item
      // from the distance blocks.
      if (cell < 2) {
        distance = ring_[(ringIndex_ + 3) % 4];
        fromRing = true;
      } else {
        distances.take(in_);
        // Copy lengths 2, 3 and 4 have contexts 0, 1 and 2; all longer ones share context 3.
        const unsigned context = copy > 4 ? 3 : copy - 2;
        const std::uint16_t code = distanceCodes[distanceMap[4 * distances.current + context]].decode(in_);
        distance = readDistance(code, postfix, direct);
        fromRing = code == 0;
      }
      const std::size_t maxDistance = std::min(maxBackward_, out_.size());
      if (distance > maxDistance) {
        dictionaryWord(distance, maxDistance, copy, end);
        // Dictionary references leave the ring of distances as it is.
        continue;
      }
      // Reusing the latest distance does not enter it again, which would push out an older one.
      if (!fromRing) {
        ring_[ringIndex_] = distance;
        ringIndex_ = (ringIndex_ + 1) % 4;
      }
      if (out_.size() + copy > end) throw Invalid{};
      const std::size_t from = out_.size() - distance;
      // Copies byte by byte because source and target may overlap: distance 1 with copy 5 repeats
      // the last byte five times.
      for (std::uint32_t i = 0; i < copy; ++i) out_.push_back(out_[from + i]);
    }
  }

  BitReader in_;
  std::string out_;
  std::size_t maxBackward_ = 0;
  std::array<std::size_t, 4> ring_{16, 15, 11, 4};  // the last distance is the one before ringIndex_
  std::size_t ringIndex_ = 0;
};

}  // namespace

// Only Invalid becomes an empty result; other exceptions, such as a failed allocation, pass to the
// caller. The capacity is only a reservation, so zero works too.
std::optional<std::string> brotliDecodeStandalone(std::span<const std::uint8_t> stream, std::size_t initialCapacity) {
  try {
    return Decoder(stream, initialCapacity).run();
  } catch (const Invalid&) {
    return std::nullopt;
  }
}

}  // namespace quarvel
