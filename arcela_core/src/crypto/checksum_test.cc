/*
 * Checks MD5 checksums of readers and files against known digests and against each other, then the
 * reader that hashes while it passes bytes on. Two small readers stand in for awkward sources, one
 * with short reads and one that fails, since a digest must not depend on how the bytes are cut up.
 */
#include "crypto/checksum.h"

#include <gtest/gtest.h>

#include "testing.h"

namespace arcela_core::crypto::checksum {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Hands out its bytes in blocks of irregular length.
class ChoppyReader : public stream::Reader {
 public:
  explicit ChoppyReader(std::string data) : data_(std::move(data)) {}
  // Returns the least of the buffer, the bytes left and the next size in turn, so pos_ cannot pass
  // the end; once nothing is left it returns 0, which callers take as the end.
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min({buffer.size(), data_.size() - pos_, sizes_[turn_++ % 4]});
    std::copy_n(data_.data() + pos_, n, buffer.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0, turn_ = 0;
  std::size_t sizes_[4] = {1, 7000, 65536, 3};
};

class FailingReader : public stream::Reader {
 public:
  Result<std::size_t> read(std::span<std::uint8_t>) override { return fail("disk on fire"); }
};

TEST(Checksum, KnownAnswersFromRfc1321) {
  struct Case { std::string input, md5; };
  for (const auto& c : std::vector<Case>{
           {"", "d41d8cd98f00b204e9800998ecf8427e"},
           {"a", "0cc175b9c0f1b6a831c399e269772661"},
           {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
           {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57edf4a22be3c955ac49da2e2107b67a"},
       }) {
    stream::BytesReader reader(c.input);
    EXPECT_EQ(calculate_reader_checksum(reader).value(), c.md5) << c.input;
  }
}

// The sizes lie just below, at and above 65536, plus one of several such blocks, where an error in
// handling a short or last read would change the digest.
TEST(Checksum, FilesAtBlockEdgesMatchOneShotAndChoppyReads) {
  TempDir dir;
  for (std::size_t size : {65535u, 65536u, 65537u, 200000u}) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + 7);
    write_file(dir / "f", data);
    stream::BytesReader whole(data);
    ChoppyReader choppy(data);
    auto expected = calculate_reader_checksum(whole).value();
    EXPECT_EQ(calculate_file_checksum(dir / "f").value(), expected) << size;
    EXPECT_EQ(calculate_reader_checksum(choppy).value(), expected) << size;
    EXPECT_EQ(expected.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(Checksum, Errors) {
  TempDir dir;
  auto missing = (dir / "missing.bin").string();
  EXPECT_EQ(calculate_file_checksum(missing).error().message(),
            "Checksum of '" + missing + "' failed: No such file or directory (os error 2)");
  FailingReader failing;
  // The reader's message comes back without the "Checksum of" prefix that a failed open gets.
  EXPECT_EQ(calculate_reader_checksum(failing).error().message(), "disk on fire");
}

// A reader read partly (as a decryption stops where its object ends) and
// then finished: the bytes pass unchanged and the checksum covers them all.
// On one thread or with the checksum taken on a thread of its own.
TEST(ChecksumReader, PassesTheBytesOnAndChecksumsThemAndTheRest) {
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    std::string data(3000000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
    stream::BytesReader whole(data);
    const std::string expected = calculate_reader_checksum(whole).value();
    // Taking 0 leaves all the hashing to finish(), while taking data.size() leaves it only the end
    // to find.
    for (std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, std::size_t{1500000}, data.size()}) {
      ChoppyReader inner(data);
      ChecksumReader reader(inner, threads);
      std::string passed;
      std::vector<std::uint8_t> block(65536);
      while (passed.size() < taken) {
        // The span is cut to what is still wanted, so passed ends at exactly taken bytes.
        auto n = reader.read(std::span(block).first(std::min(block.size(), taken - passed.size())));
        // A read of 0 bytes must stop the test, or the loop would never end.
        ASSERT_TRUE(n && *n > 0);
        passed.append(reinterpret_cast<const char*>(block.data()), *n);
      }
      EXPECT_EQ(passed, data.substr(0, taken));
      EXPECT_EQ(reader.finish().value(), expected) << taken;
    }
    FailingReader failing;
    ChecksumReader reader(failing, threads);
    std::vector<std::uint8_t> block(8);
    EXPECT_EQ(reader.read(block).error().message(), "disk on fire");
    // finish() reads through read(), which returns the error kept from the call before.
    EXPECT_EQ(reader.finish().error().message(), "disk on fire");
  }
}

}  // namespace
}  // namespace arcela_core::crypto::checksum
