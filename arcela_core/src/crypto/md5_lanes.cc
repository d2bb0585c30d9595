#include "crypto/md5_lanes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/hex.h"

namespace arcela_core::crypto::checksum {

namespace {

static_assert(std::endian::native == std::endian::little, "MD5 words are read as little-endian integers");

constexpr std::uint32_t kIv[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22,
                            5,  9,  14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 5,  9,  14, 20,
                            4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                            6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

constexpr int kLanes = 8;
constexpr std::size_t kBlock = 64;

// A word of every lane: eight in one value, which the compiler splits into
// the vectors the target has.
using Words = std::uint32_t __attribute__((vector_size(4 * kLanes)));

// The sixteen message words of each lane's next block, lane by lane across.
inline void load(Words* m, const std::uint8_t* const* blocks) {
#if defined(__SSE2__)
  for (int half = 0; half < kLanes / 4; ++half) {
    const std::uint8_t* const* p = blocks + 4 * half;
    for (int row = 0; row < 4; ++row) {
      // Four lanes' words 4*row .. 4*row+3, turned from rows into columns.
      __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + 16 * row));
      __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1] + 16 * row));
      __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[2] + 16 * row));
      __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[3] + 16 * row));
      __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
      __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
      __m128i column[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2), _mm_unpacklo_epi64(t1, t3),
                           _mm_unpackhi_epi64(t1, t3)};
      for (int i = 0; i < 4; ++i) std::memcpy(reinterpret_cast<char*>(&m[4 * row + i]) + 16 * half, &column[i], 16);
    }
  }
#else
  for (int w = 0; w < 16; ++w)
    for (int lane = 0; lane < kLanes; ++lane) {
      std::uint32_t word;
      std::memcpy(&word, blocks[lane] + 4 * w, 4);
      m[w][lane] = word;
    }
#endif
}

inline void load(std::uint32_t* m, const std::uint8_t* const* block) { std::memcpy(m, *block, kBlock); }

// One 64-byte block into the state (a, b, c, d): of one message when W is a
// word, of eight side by side when W is Words.
template <typename W>
__attribute__((always_inline)) inline void compress(W (&state)[4], const W* m) {
  W a = state[0], b = state[1], c = state[2], d = state[3];
  auto step = [&](int i, W f, int g) {
    W t = a + f + m[g] + kSine[i];
    a = d;
    d = c;
    c = b;
    b = b + ((t << kShift[i]) | (t >> (32 - kShift[i])));
  };
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) step(i, d ^ (b & (c ^ d)), i);
#pragma GCC unroll 16
  for (int i = 16; i < 32; ++i) step(i, c ^ (d & (b ^ c)), (5 * i + 1) & 15);
#pragma GCC unroll 16
  for (int i = 32; i < 48; ++i) step(i, b ^ c ^ d, (3 * i + 5) & 15);
#pragma GCC unroll 16
  for (int i = 48; i < 64; ++i) step(i, c ^ (b | ~d), (7 * i) & 15);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Where one message stands: its whole blocks straight from its bytes, then
// its last bytes with the padding and the length in one or two blocks here.
struct Lane {
  std::size_t message = 0;
  const std::uint8_t* next = nullptr;
  std::size_t blocks = 0;  // left in the current run
  bool in_tail = false;
  std::size_t tail_blocks = 0;
  alignas(16) std::uint8_t tail[2 * kBlock];

  void start(std::size_t index, std::span<const std::uint8_t> bytes) {
    message = index;
    const std::size_t whole = bytes.size() / kBlock, rest = bytes.size() % kBlock;
    std::memset(tail, 0, sizeof tail);
    if (rest != 0) std::memcpy(tail, bytes.data() + whole * kBlock, rest);
    tail[rest] = 0x80;
    tail_blocks = rest + 9 <= kBlock ? 1 : 2;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    std::memcpy(tail + tail_blocks * kBlock - 8, &bits, 8);
    next = bytes.data();
    blocks = whole;
    in_tail = false;
    if (blocks == 0) enter_tail();
  }
  void enter_tail() {
    next = tail;
    blocks = tail_blocks;
    in_tail = true;
  }
  // Moves past `run` blocks; true when the message is done.
  bool advance(std::size_t run) {
    next += run * kBlock;
    blocks -= run;
    if (blocks != 0) return false;
    if (in_tail) return true;
    enter_tail();
    return false;
  }
};

std::string digest_text(const std::uint32_t (&state)[4]) {
  std::uint8_t digest[16];
  std::memcpy(digest, state, sizeof digest);
  return hex_encode(digest);
}

// Ends the message in `lane` alone, from the state it has reached.
std::string finish_alone(Lane& lane, std::uint32_t (&state)[4]) {
  for (;;) {
    for (std::size_t k = 0; k < lane.blocks; ++k) {
      std::uint32_t m[16];
      const std::uint8_t* block = lane.next + k * kBlock;
      load(m, &block);
      compress(state, m);
    }
    if (lane.advance(lane.blocks)) return digest_text(state);
  }
}

}  // namespace

std::vector<std::string> md5_each(std::span<const std::span<const std::uint8_t>> messages) {
  std::vector<std::string> checksums(messages.size());
  std::vector<std::size_t> order(messages.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return messages[x].size() > messages[y].size(); });
  alignas(16) static const std::uint8_t kIdle[kBlock] = {};  // what an empty lane hashes

  std::array<Lane, kLanes> lanes;
  std::array<bool, kLanes> busy{};
  Words state[4];
  std::size_t queued = 0, running = 0;
  for (int lane = 0; lane < kLanes; ++lane) {
    for (int i = 0; i < 4; ++i) state[i][lane] = kIv[i];
    if (queued == order.size()) continue;
    lanes[lane].start(order[queued], messages[order[queued]]);
    ++queued;
    busy[lane] = true;
    ++running;
  }
  // Side by side while three or more lanes are busy; below that, one lane
  // at a time goes faster than a mostly empty vector.
  while (running >= 3) {
    std::size_t run = SIZE_MAX;
    const std::uint8_t* blocks[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
      blocks[lane] = busy[lane] ? lanes[lane].next : kIdle;
      if (busy[lane]) run = std::min(run, lanes[lane].blocks);
    }
    for (std::size_t k = 0; k < run; ++k) {
      Words m[16];
      load(m, blocks);
      compress(state, m);
      for (int lane = 0; lane < kLanes; ++lane)
        if (busy[lane]) blocks[lane] += kBlock;
    }
    for (int lane = 0; lane < kLanes; ++lane) {
      if (!busy[lane] || !lanes[lane].advance(run)) continue;
      std::uint32_t done[4] = {state[0][lane], state[1][lane], state[2][lane], state[3][lane]};
      checksums[lanes[lane].message] = digest_text(done);
      for (int i = 0; i < 4; ++i) state[i][lane] = kIv[i];
      if (queued < order.size()) {
        lanes[lane].start(order[queued], messages[order[queued]]);
        ++queued;
      } else {
        busy[lane] = false;
        --running;
      }
    }
  }
  for (int lane = 0; lane < kLanes; ++lane) {
    if (!busy[lane]) continue;
    std::uint32_t alone[4] = {state[0][lane], state[1][lane], state[2][lane], state[3][lane]};
    checksums[lanes[lane].message] = finish_alone(lanes[lane], alone);
  }
  return checksums;
}

}  // namespace arcela_core::crypto::checksum
