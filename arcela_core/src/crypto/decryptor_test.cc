#include "crypto/decryptor.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capture.h"
#include "testing.h"

namespace arcela_core::crypto::vault {
namespace {

namespace fs = std::filesystem;
using testing_support::random_text;

constexpr std::size_t kMiB = 1048576;
// A full chunk with its tag in front: 1048592 bytes, the figure in the expected messages.
constexpr std::size_t kSealed = kMiB + 16;

// Hands out at most `step` bytes per read, as a pipe or a slow disk might.
class TrickleReader : public stream::Reader {
 public:
  TrickleReader(std::string_view bytes, std::size_t step) : inner_(bytes), step_(step) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    return inner_.read(out.first(std::min(out.size(), step_)));
  }

 private:
  stream::BytesReader inner_;
  std::size_t step_;
};

struct Sealed {
  std::string object;
  Bytes key;
};

Sealed seal(const std::string& plain) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "plain", plain);
  Sealed sealed;
  testing_support::capture_output([&] {
    auto key = encrypt(dir / "plain", dir / "object");
    // `ASSERT_TRUE` returns from the lambda only, so after a failure `seal` still goes on, with an
    // empty key.
    ASSERT_TRUE(key) << key.error().message();
    sealed.key = *key;
  });
  sealed.object = testing_support::read_file(dir / "object");
  return sealed;
}

// The plaintext read through a decryptor, or the error it ended with.
std::string open(std::string_view object, std::span<const std::uint8_t> key, std::size_t step = SIZE_MAX,
                 unsigned threads = 1) {
  TrickleReader sealed(object, step);
  Decryptor decryptor(sealed, key, Decryptor::Rules::strict, Rest::ignore, threads);
  std::string plain;
  std::vector<std::uint8_t> block(70000);
  for (;;) {
    auto n = decryptor.read(block);
    if (!n) return "error: " + n.error().message();
    if (*n == 0) break;
    plain.append(reinterpret_cast<const char*>(block.data()), *n);
  }
  EXPECT_EQ(decryptor.produced(), decryptor.size());
  return plain;
}

TEST(Decryptor, GivesThePlaintextBackWhateverTheReadsLookLike) {
  for (std::size_t size : {std::size_t{0}, std::size_t{10}, kMiB, kMiB + 1, 2 * kMiB + kMiB / 2}) {
    std::string plain = random_text(size, static_cast<unsigned>(size));
    Sealed sealed = seal(plain);
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      EXPECT_EQ(open(sealed.object, sealed.key, SIZE_MAX, threads), plain) << size << " on " << threads;
      EXPECT_EQ(open(sealed.object, sealed.key, 4099, threads), plain) << size << " on " << threads;
    }
  }
}

TEST(Decryptor, RefusesDamagedObjects) {
  Sealed sealed = seal(random_text(2 * kMiB + kMiB / 2, 7));  // chunks of 1 MiB, 1 MiB, 0.5 MiB
  const std::string& o = sealed.object;
  std::string flipped = o;
  flipped[32 + kSealed + 40] ^= 1;
  std::string swapped = o.substr(0, 32) + o.substr(32 + kSealed, kSealed) + o.substr(32, kSealed) + o.substr(32 + 2 * kSealed);
  std::string bigger_header = o;
  bigger_header[0] ^= 1;  // one byte more than sealed: the last chunk is opened one byte long
  Bytes short_key(sealed.key.begin(), sealed.key.end() - 1);
  Bytes other_key(32, 0xAB);
  struct Case {
    std::string what, object;
    Bytes key;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"header cut", o.substr(0, 31), sealed.key, "Decryption error: the object ends inside its header"},
           {"cut after chunk 2", o.substr(0, 32 + 2 * kSealed), sealed.key,
            "Decryption error (chunk 3): the object ends before this chunk"},
           {"cut inside chunk 2", o.substr(0, 32 + kSealed + 100), sealed.key,
            "Decryption error (chunk 2): the object ends inside this chunk (100 of 1048592 bytes)"},
           {"cut inside the last tag", o.substr(0, o.size() - kMiB / 2 - 6), sealed.key,
            "Decryption error (chunk 3): the object ends inside this chunk (10 of 524304 bytes)"},
           {"a byte too many", o + "x", sealed.key,
            "Decryption error: the object goes on after its last chunk (chunk 3)"},
           {"flipped byte in chunk 2", flipped, sealed.key, "Decryption error (chunk 2): Cipher bytes fail verification."},
           {"chunks swapped", swapped, sealed.key, "Decryption error (chunk 1): Cipher bytes fail verification."},
           {"size one more", bigger_header, sealed.key, "Decryption error (chunk 3): the object ends inside this chunk (524304 of 524305 bytes)"},
           {"another key", o, other_key, "Decryption error (chunk 1): Cipher bytes fail verification."},
           {"short key", o, short_key,
            "Decryption error (chunk 1): Key array k should have 32 elements (bytes) in it, but it is 31 elements long."},
       }) {
    for (unsigned threads : {1u, 2u, 3u, 8u})
      EXPECT_EQ(open(c.object, c.key, SIZE_MAX, threads), "error: " + c.error) << c.what << " on " << threads;
  }
}

// On several threads the object is read ahead, but no further than the
// chunks in flight: a caller that takes one chunk and goes has had at most
// 2 x threads - 1 of them read, whatever the object's size; and one that
// stops early ends the threads at once.
TEST(Decryptor, ReadsAheadAFixedNumberOfChunks) {
  Sealed sealed = seal(random_text(20 * kMiB, 3));
  struct Counting : stream::Reader {
    explicit Counting(std::string_view bytes) : inner(bytes) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
      std::size_t n = TRY(inner.read(out));
      read_bytes += n;
      return n;
    }
    stream::BytesReader inner;
    std::atomic<std::size_t> read_bytes = 0;
  };
  for (unsigned threads : {2u, 4u}) {
    Counting object(sealed.object);
    {
      Decryptor decryptor(object, sealed.key, Decryptor::Rules::strict, Rest::ignore, threads);
      auto first = decryptor.next_chunk();
      ASSERT_TRUE(first) << first.error().message();
      EXPECT_EQ(first->size(), kMiB);
      // Let the reading thread run as far as it may.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // The chunk handed out, those waiting and the one being read.
      EXPECT_LE(object.read_bytes.load(), 32 + (2 * threads - 1) * kSealed) << threads;
      EXPECT_GE(object.read_bytes.load(), 32 + 2 * kSealed) << threads;
    }
    EXPECT_LT(object.read_bytes.load(), sealed.object.size()) << threads;
  }
}

// A lying header cannot make the decryptor hold more than one chunk.
TEST(Decryptor, AHugeHeaderSizeEndsAsACutObject) {
  Sealed sealed = seal("hello");
  std::string object = sealed.object;
  // The first eight bytes are the size, now 2^64 - 1. The decryptor still asks for at most 1 MiB
  // plus the tag, 1048592 bytes, and finds the 5 bytes of text and their 16-byte tag: 21.
  for (int i = 0; i < 8; ++i) object[i] = '\xff';
  EXPECT_EQ(open(object, sealed.key),
            "error: Decryption error (chunk 1): the object ends inside this chunk (21 of 1048592 bytes)");
}

}  // namespace
}  // namespace arcela_core::crypto::vault
