/*
 * Seals plaintext into a depot object, opens it again, and compares the bytes, the captured stdout
 * and stderr, the errors and the checksum with exact expected values. The fixture shares three
 * file paths, the last session key and a thread count: sealing stores the key and checksum that
 * later opens and checks use, so it comes first unless a test supplies its own key. Damage tests
 * edit the object's bytes between the two steps, at offsets worked out from a 32-byte header and
 * chunks of 1 MiB plus 16. A Python peer cross-checks the format, and a pipe-feeding thread
 * controls how many reads a chunk takes.
 */
#include "crypto/vault.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "capture.h"
#include "base/hex.h"
#include "testing.h"

namespace arcela_core::crypto::vault {
namespace {

namespace fs = std::filesystem;
using testing_support::capture_output;
using testing_support::random_text;
using testing_support::read_file;
using testing_support::write_file;

constexpr std::size_t kMiB = 1048576;
// A full chunk as stored: 1,048,576 bytes of ciphertext and a 16-byte tag, 1,048,592 in all.
// Offsets into an object must step by this and not by kMiB.
constexpr std::size_t kSealed = kMiB + 16;

// Works on its own copy, so the caller's good object can be damaged again for the next case. `at`
// throws on a position past the end, so a wrong offset cannot pass unnoticed.
std::string flipped(std::string bytes, std::size_t position, char mask) {
  bytes.at(position) ^= mask;
  return bytes;
}

// The line decryption prints, unlike encryption's "k of TMB" + CR: the CR comes first, two spaces
// blank leftovers of a longer line, and two backspaces put the cursor back behind "MB".
std::string progress_line(int k, int total) { return "\r" + std::to_string(k) + " of " + std::to_string(total) + "MB  \b\b"; }

// What one run printed and how it ended. In `err` a "*" is expected when a chunk's fill meets the
// end of the input before the chunk is full; a last chunk of exactly 1 MiB gives none.
struct Outcome {
  std::string out;
  std::string err;
  std::string error;  ///< empty on success
};

class VaultTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  testing_support::TempDir dir_;
  fs::path plain_ = dir_ / "plain.zip";
  fs::path object_ = dir_ / "plain.bin";
  fs::path opened_ = dir_ / "opened.zip";

  /// Encrypts `plain` into object_ and keeps the session key.
  Outcome seal(const std::string& plain) {
    write_file(plain_, plain);
    Outcome run;
    auto captured = capture_output([&] {
      // On an error `key_` and `checksum_` keep the values of the previous seal, so a test that
      // relies on them should look at `error` first.
      auto sealed = encrypt_with_checksum(plain_, object_);
      if (sealed) {
        key_ = sealed->key;
        checksum_ = sealed->checksum;
      } else {
        run.error = sealed.error().message();
      }
    });
    run.out = captured.out;
    run.err = captured.err;
    return run;
  }

  // `size` is written only on success, so a caller can preset a value such as 99 and see whether a
  // size was really returned. The thread count comes from `threads_`, not from an argument.
  Outcome open(std::span<const std::uint8_t> key, std::uint64_t* size = nullptr) {
    Outcome run;
    auto captured = capture_output([&] {
      auto result = decrypt(key, object_, opened_, threads_);
      if (!result) run.error = result.error().message();
      else if (size) *size = *result;
    });
    run.out = captured.out;
    run.err = captured.err;
    return run;
  }
  Outcome open() { return open(key_); }

  std::string object() { return read_file(object_); }
  void set_object(const std::string& bytes) { write_file(object_, bytes); }

  // Runs the Python script with `args` and returns its stderr. A non-zero exit is recorded as a
  // failure but does not stop the calling test.
  std::string peer(const std::vector<std::string>& args) {
    std::vector<std::string> all = {(testing_support::source_dir() / "tests/support/core/secretbox_peer.py").string()};
    all.insert(all.end(), args.begin(), args.end());
    auto r = testing_support::run_program("/usr/bin/python3", all);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.err;
  }

  Bytes key_;
  std::string checksum_;  ///< as the encryption took it
  unsigned threads_ = 1;  ///< for decrypt
};

// Decryption on one thread, on two, and on more than there are chunks in
// flight per thread: the same bytes, lines and first error.
constexpr unsigned kThreads[] = {1, 2, 5};

// `object_size` is the 32-byte header plus the plaintext plus 16 bytes for each chunk: 3 MiB - 5
// bytes in three chunks give 32 + 3,145,723 + 48 = 3,145,803.
struct SizeCase {
  std::size_t size;
  std::size_t object_size;
  std::string encrypt_out;
  std::string decrypt_out;
  std::string decrypt_err;
};

TEST_F(VaultTest, RoundTripsWithExactProgressAndSize) {
  // The sizes sit on and around chunk edges. The total shown is size / 1 MiB + 1, so a plaintext
  // of exactly 1 MiB has one chunk but shows "1 of 2MB", and no second line follows. An empty
  // plaintext has no chunk at all: the object is the bare header and decryption prints only the
  // newline.
  const std::vector<SizeCase> cases = {
      {0, 32, "", "\n", ""},
      {1, 32 + 17, "1 of 1MB\r", progress_line(1, 1) + "\n", "*"},
      {kMiB, 1048624, "1 of 2MB\r", progress_line(1, 2) + "\n", ""},
      {kMiB + 1, 1048641, "1 of 2MB\r2 of 2MB\r", progress_line(1, 2) + progress_line(2, 2) + "\n", "*"},
      {2 * kMiB, 32 + 2 * kSealed, "1 of 3MB\r2 of 3MB\r", progress_line(1, 3) + progress_line(2, 3) + "\n", ""},
      {3 * kMiB - 5, 32 + 3 * kSealed - 5, "1 of 3MB\r2 of 3MB\r3 of 3MB\r",
       progress_line(1, 3) + progress_line(2, 3) + progress_line(3, 3) + "\n", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string plain = random_text(c.size, 7);
    Outcome sealed = seal(plain);
    ASSERT_EQ(sealed.error, "");
    EXPECT_EQ(sealed.out, c.encrypt_out);
    EXPECT_EQ(sealed.err, "");
    ASSERT_EQ(key_.size(), 32u);
    std::string bytes = object();
    ASSERT_EQ(bytes.size(), c.object_size);
    std::uint64_t header_size = 0;
    // The size is the header's first 8 bytes, little-endian, so the loop starts at the highest
    // byte. For 1 MiB + 1 they begin 01 00 10, giving 0x100001. The cast keeps a byte of 0x80 or
    // more from being sign-extended over the others.
    for (int i = 7; i >= 0; --i) header_size = header_size << 8 | static_cast<std::uint8_t>(bytes[i]);
    EXPECT_EQ(header_size, c.size);
    EXPECT_EQ(checksum_, testing_support::md5sum(object_));

    for (unsigned threads : kThreads) {
      SCOPED_TRACE(threads);
      threads_ = threads;
      // 99 is none of the sizes in the table, so a size that was never set would show.
      std::uint64_t returned = 99;
      Outcome opened = open(key_, &returned);
      ASSERT_EQ(opened.error, "");
      EXPECT_EQ(returned, c.size);
      EXPECT_EQ(opened.out, c.decrypt_out);
      EXPECT_EQ(opened.err, c.decrypt_err);
      EXPECT_TRUE(read_file(opened_) == plain);
    }
  }
}

// Bytes given in pieces that do not line up with chunks, or in whole chunks
// (sealed from where they are), are chunked as a whole file would be, and
// nothing is printed unless asked for.
TEST_F(VaultTest, SealerFedInPiecesWritesTheSameChunks) {
  const std::string plain = random_text(3 * kMiB - 5, 3);
  // The first cut straddles chunk edges and leaves 1,047,563 bytes for the last write. The second
  // uses up the plaintext, so the last write is empty and must still succeed. The third starts
  // with a whole chunk, then gathers 3 bytes, so the remaining 2 MiB - 8 no longer line up.
  const std::vector<std::vector<std::size_t>> cuts = {{1, 1000, kMiB, kMiB + 7}, {kMiB, 2 * kMiB - 5}, {kMiB, 3}};
  for (const auto& pieces : cuts) {
    SCOPED_TRACE(pieces.size());
    Sealed sealed;
    std::uint64_t chunks = 0;
    auto captured = capture_output([&] {
      auto out = stream::OutputFile::create(object_);
      ASSERT_TRUE(out);
      auto sealer = Sealer::start(*out, plain.size(), Sealer::Progress::quiet);
      ASSERT_TRUE(sealer);
      std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
      for (std::size_t piece : pieces) {
        ASSERT_TRUE(sealer->write(rest.first(piece)));
        rest = rest.subspan(piece);
      }
      ASSERT_TRUE(sealer->write(rest));
      auto done = sealer->finish();
      ASSERT_TRUE(done) << done.error().message();
      sealed = std::move(*done);
      // Read after `finish`, so that the short last chunk is counted too. A failed ASSERT leaves
      // only the lambda; `chunks` then stays 0 and the check below fails as well.
      chunks = sealer->chunks();
      ASSERT_TRUE(out->commit());
    });
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(chunks, 3u);
    EXPECT_EQ(object().size(), 32 + plain.size() + 3 * 16);
    EXPECT_EQ(sealed.checksum, testing_support::md5sum(object_));
    ASSERT_EQ(open(sealed.key).error, "");
    EXPECT_TRUE(read_file(opened_) == plain);
  }
}

TEST_F(VaultTest, EachEncryptionDrawsAFreshKeyAndNonce) {
  seal("same text");
  Bytes first_key = key_;
  std::string first = object();
  seal("same text");
  EXPECT_NE(first_key, key_);
  // Bytes 8 to 31 of the header are the base nonce. The 8 bytes before them hold the size, which
  // is the same in both objects.
  EXPECT_NE(first.substr(8, 24), object().substr(8, 24));
}

TEST_F(VaultTest, EmptyObjectOpensWithAnyKey) {
  seal("");
  // With a size of 0 no chunk is opened, so the key is not looked at, not even its length; lengths
  // 0 and 5 would fail on an object with a chunk.
  for (std::size_t length : {0, 5, 32}) {
    Bytes key(length, 0x42);
    std::uint64_t size = 99;
    Outcome run = open(key, &size);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(run.out, "\n");
    EXPECT_TRUE(fs::exists(opened_));
    EXPECT_EQ(fs::file_size(opened_), 0u);
  }
}

TEST_F(VaultTest, AnIndependentSecretboxOpensOurObject) {
  std::string plain = random_text(2 * kMiB + 100, 3);
  seal(plain);
  // Here the peer writes `opened_`, not `decrypt`: an error made alike in sealing and opening
  // would pass a round trip but not this.
  peer({"open", object_.string(), opened_.string(), hex_encode(key_)});
  EXPECT_TRUE(read_file(opened_) == plain);
}

TEST_F(VaultTest, OpensObjectsOfAnIndependentSecretboxWithNonceCarries) {
  // Three chunks each: the base nonce is incremented twice, big-endian.
  const std::vector<std::string> bases = {
      "000102030405060708090a0b0c0d0e0f1011121314151617",
      "00000000000000000000000000000000000000000000fffe",  // carry into byte 22
      "0000000000000000000000000000000000000000fffffffe",  // carry through two bytes
      "ffffffffffffffffffffffffffffffffffffffffffffffff",  // wraps to all zero
  };
  std::string plain = random_text(2 * kMiB + 7, 11);
  write_file(plain_, plain);
  // 64 hex digits, so 32 bytes: a5 and then 31 times 33.
  std::string key_hex = "a5" + std::string(62, '3');
  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    peer({"seal", plain_.string(), object_.string(), key_hex, base});
    Outcome run = open(*hex_decode(key_hex));
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.err, "*");
    EXPECT_TRUE(read_file(opened_) == plain);
  }
}

TEST_F(VaultTest, WrongKeysFailAtTheFirstChunk) {
  seal(random_text(kMiB + 10, 5));
  for (unsigned threads : kThreads) {
    SCOPED_TRACE(threads);
    threads_ = threads;
    Bytes other(32);
    // Flipping the lowest bit of each byte gives a key of the right length that is certain to
    // differ from the real one.
    for (std::size_t i = 0; i < other.size(); ++i) other[i] = key_[i] ^ 1;
    write_file(opened_, "earlier");
    Outcome run = open(other);
    EXPECT_EQ(run.error, "Decryption error (chunk 1): Cipher bytes fail verification.");
    // The progress line is printed before its chunk is opened, so the failing chunk has one. The
    // closing newline belongs to success and is absent here.
    EXPECT_EQ(run.out, progress_line(1, 2));
    EXPECT_EQ(read_file(opened_), "earlier");

    // The length is checked only when a chunk is to be opened, which is why the message carries
    // the chunk number.
    for (std::size_t length : {0, 31, 33}) {
      Bytes key(length, 7);
      EXPECT_EQ(open(key).error, "Decryption error (chunk 1): Key array k should have 32 elements (bytes) in it, but it is " +
                                     std::to_string(length) + " elements long.");
    }
  }
}

// `edit` turns a good object into the damaged one. `progress_lines` includes the line of the
// failing chunk.
struct Damage {
  const char* name;
  std::function<std::string(std::string)> edit;
  std::string error;
  std::string err;
  int progress_lines;
};

TEST_F(VaultTest, DamagedObjectsStopAtTheFirstBadChunk) {
  // Four chunks; chunk i (from 0) starts at 32 + i * kSealed.
  std::string plain = random_text(3 * kMiB + 10, 9);
  seal(plain);
  const std::string good = object();
  // For example, at(2) is 32 + 2 * 1,048,592 = 2,097,216, the first byte of chunk 3. A chunk
  // begins with its tag, so a flip at at(3) hits the tag of chunk 4.
  auto at = [](int chunk) { return 32 + static_cast<std::size_t>(chunk) * kSealed; };
  const std::string bad_tag = "Cipher bytes fail verification.";
  // The least is 17 because a chunk is a 16-byte tag and at least one byte of ciphertext. A
  // remnant of 0 or 16 bytes is thus too short, while one of 100 bytes gets as far as the tag
  // check and fails there.
  auto too_short = [](int n) {
    return "Cipher array c should have at least 17 elements (bytes) in it, but is only " + std::to_string(n) +
           " elements long.";
  };
  // Swapped chunks are intact in themselves but fail because each is opened with the nonce of its
  // position. The cut objects keep a header that claims 3 MiB + 10 bytes, so the missing chunk is
  // still expected.
  const std::vector<Damage> cases = {
      {"flipped byte in chunk 3", [&](std::string b) { return flipped(b, at(2) + 5000, 0x01); },
       "Decryption error (chunk 3): " + bad_tag, "", 3},
      {"flipped tag byte of chunk 4", [&](std::string b) { return flipped(b, at(3), 0x80); },
       "Decryption error (chunk 4): " + bad_tag, "*", 4},
      {"chunks 2 and 3 swapped",
       [&](std::string b) { return b.substr(0, at(1)) + b.substr(at(2), kSealed) + b.substr(at(1), kSealed) + b.substr(at(3)); },
       "Decryption error (chunk 2): " + bad_tag, "", 2},
      {"flipped base nonce", [&](std::string b) { return flipped(b, 31, 0x01); },
       "Decryption error (chunk 1): " + bad_tag, "", 1},
      {"cut at the end of chunk 2", [&](std::string b) { return b.substr(0, at(2)); },
       "Decryption error (chunk 3): " + too_short(0), "*", 3},
      {"cut inside chunk 3", [&](std::string b) { return b.substr(0, at(2) + 100); },
       "Decryption error (chunk 3): " + bad_tag, "*", 3},
      {"cut 16 bytes into chunk 3", [&](std::string b) { return b.substr(0, at(2) + 16); },
       "Decryption error (chunk 3): " + too_short(16), "*", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_object(c.edit(good));
    // The expectations do not depend on the thread count: a chunk behind the first bad one may
    // show neither a line nor a "*", even if a thread has already reached it.
    for (unsigned threads : kThreads) {
      SCOPED_TRACE(threads);
      threads_ = threads;
      write_file(opened_, "earlier");
      Outcome run = open();
      EXPECT_EQ(run.error, c.error);
      EXPECT_EQ(run.err, c.err);
      std::string progress;
      for (int k = 1; k <= c.progress_lines; ++k) progress += progress_line(k, 4);
      EXPECT_EQ(run.out, progress);
      // No chunk of plaintext reaches the output's name, nor replaces what
      // was there.
      EXPECT_EQ(read_file(opened_), "earlier");
    }
  }
}

TEST_F(VaultTest, HeaderSizeDecidesHowManyChunksAreOpened) {
  std::string plain = random_text(3 * kMiB, 13);
  for (unsigned threads : kThreads) {
    SCOPED_TRACE(threads);
    threads_ = threads;
    seal(plain);
    std::string bytes = object();
    // A size of 1 byte: the first chunk reaches it; the rest is not read.
    bytes.replace(0, 8, std::string("\x01\0\0\0\0\0\0\0", 8));
    set_object(bytes);
    std::uint64_t size = 0;
    Outcome run = open(key_, &size);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(run.out, progress_line(1, 1) + "\n");
    // The size only decides when to stop, it does not trim: chunk 1 yields 1,048,576 bytes, which
    // is at least 1, and the whole chunk is written although the size returned is 1.
    EXPECT_TRUE(read_file(opened_) == plain.substr(0, kMiB));

    // A header that promises 10 bytes and nothing after it.
    set_object(bytes.substr(0, 32).replace(0, 1, "\x0a"));
    run = open();
    EXPECT_EQ(run.error,
              "Decryption error (chunk 1): Cipher array c should have at least 17 elements (bytes) in it, but is only 0 elements long.");
    EXPECT_EQ(run.err, "*");
    EXPECT_EQ(run.out, progress_line(1, 1));
  }
}

TEST_F(VaultTest, FileErrors) {
  // A header cut short: the output is never put in place.
  seal("x");
  // One byte less than the header, so the failure comes before any chunk and the message has no
  // chunk number.
  set_object(object().substr(0, 31));
  EXPECT_EQ(open().error, "unexpected end of file");
  EXPECT_FALSE(fs::exists(opened_));

  fs::remove(object_);
  fs::remove(opened_);
  EXPECT_EQ(open().error, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(opened_));

  auto captured = capture_output([&] {
    auto missing_input = encrypt(dir_ / "missing", object_);
    ASSERT_FALSE(missing_input);
    EXPECT_EQ(missing_input.error().message(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(object_));
    // `plain_` is still there from the seal above, so this error can only come from the output's
    // missing folder.
    auto missing_folder = encrypt(plain_, dir_ / "no" / "such.bin");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().message(), "No such file or directory (os error 2)");
  });
  EXPECT_EQ(captured.out, "");
}

TEST_F(VaultTest, OutputWriteFailureNamesTheOutput) {
  // Opening /dev/full works, but writing to it fails for lack of space, so this reaches the write
  // error and not the open error. Unlike the errors for missing files, the message names the path.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  write_file(plain_, "some plain text");
  auto captured = capture_output([&] {
    auto result = encrypt(plain_, "/dev/full");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Schrijven naar '/dev/full' mislukt: No space left on device (os error 28)");
  });
}

// The fill rule, seen through a pipe whose writer hands out one piece per
// read of the decrypter: it waits until the pipe is drained before the next.
class PipeFeed {
 public:
  // The FIFO is made before the thread starts, so it exists when the constructor returns and the
  // reader can open it. The thread uses `path_` through `this`, so the object must stay where it
  // is until the join.
  PipeFeed(fs::path path, std::vector<std::string> pieces) : path_(std::move(path)) {
    ::mkfifo(path_.c_str(), 0600);
    thread_ = std::thread([this, pieces = std::move(pieces)] {
      // Blocks until someone opens the FIFO for reading. Without a reader the thread never gets
      // further, and the join in the destructor would wait with it.
      int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      for (const auto& piece : pieces) {
        if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int left = 1;
        // FIONREAD gives the bytes still unread in the pipe; waiting for 0 keeps two pieces from
        // being merged into one read, which would spoil the count. `left` starts at 1 to enter the
        // loop. After 10 seconds the wait is given up, so a reader that stopped early cannot hold
        // the thread for good.
        while (left > 0 && std::chrono::steady_clock::now() < deadline) {
          if (::ioctl(fd, FIONREAD, &left) != 0) break;
          if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      ::close(fd);
    });
  }
  ~PipeFeed() { thread_.join(); }

 private:
  fs::path path_;
  std::thread thread_;
};

TEST_F(VaultTest, ChunkFillTakesAtMostTenReads) {
  std::string header = std::string("\xe8\x03\0\0\0\0\0\0", 8) + std::string(24, '\0');  // 1,000 bytes
  struct Case {
    int pieces;
    std::string error;
    std::string err;
  };
  const std::vector<Case> cases = {
      {9, "Decryption error (chunk 1): Cipher bytes fail verification.", "*"},  // the tenth read finds the end
      {10, "Decryption error (chunk 1): Cipher bytes fail verification.", ""},  // nothing left after ten reads
      {11, "Decryption error: too many retries", ""},                            // more was waiting
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces);
    fs::path fifo = dir_ / ("fifo" + std::to_string(c.pieces));
    std::vector<std::string> pieces = {header};
    // The header is a piece of its own and does not count towards the chunk's ten reads. Nine
    // pieces give 90 bytes, far below the 1,000 promised but above the minimum of 17, so the chunk
    // goes on to the tag check.
    pieces.insert(pieces.end(), c.pieces, std::string(10, 'x'));
    Outcome run;
    {
      // Declared before `pipe`, so on leaving the block the reading end is closed first and the
      // thread is joined after it.
      PipeFeed feed(fifo, pieces);
      // Opened here: decrypting by path takes regular files only.
      stream::FileReader pipe{stream::UniqueFd(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC))};
      ASSERT_GE(pipe.fd(), 0);
      auto captured = capture_output([&] {
        // The key needs the right length, 32 bytes, so that the tag check is what fails and not
        // the length check.
        auto result = decrypt(Bytes(32), pipe, opened_, Rest::ignore);
        run.error = result ? "" : result.error().message();
      });
      run.out = captured.out;
      run.err = captured.err;
    }
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(run.err, c.err);
    // The line is printed before the chunk is filled, so it appears even when the fill itself
    // gives up.
    EXPECT_EQ(run.out, progress_line(1, 1));
  }
}

}  // namespace
}  // namespace arcela_core::crypto::vault
