// MD5 checksums (RFC 1321) of files and readers, as 32 lower-case hex digits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "stream/digest.h"
#include "stream/file.h"
#include "stream/file_look.h"

namespace arcela_core::crypto::checksum {

/// The checksum of the file at `path`. Errors: "Checksum of '<path>' failed:
/// <system error>" when it cannot be opened; a read error as the system's.
Result<std::string> calculate_file_checksum(const std::filesystem::path& path);

/// The checksum of all bytes `reader` yields; a read error is returned as is.
Result<std::string> calculate_reader_checksum(stream::Reader& reader);

/// An MD5 digest taken over bytes as they pass: the one place MD5 is set up,
/// for a file being written, read or found inside an archive.
class Md5 : public stream::Digest {
 public:
  static Result<Md5> create();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  ~Md5() override;

  Status update(std::span<const std::uint8_t> bytes) override;
  /// The checksum text of everything given; then starts over, empty.
  Result<std::string> finish() override;
  /// Drops what was given since the last finish.
  Status restart();

 private:
  struct State;
  explicit Md5(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Passes on the bytes of another reader and takes their checksum on the
/// way, so that a stream read once for another purpose (decryption) is also
/// checksummed without a second pass.
class ChecksumReader : public stream::Reader {
 public:
  /// With `threads` of 2 or more the checksum is taken on a thread of its
  /// own (the bytes are copied to it), so that the reader goes on meanwhile.
  explicit ChecksumReader(stream::Reader& inner, unsigned threads = 1);

  /// The inner reader's bytes; its error as is, and again on later calls.
  Result<std::size_t> read(std::span<std::uint8_t> out) override;
  /// Reads the rest of the inner reader and returns the checksum of all its
  /// bytes; the first read error instead, if any.
  Result<std::string> finish();

 private:
  stream::Reader& inner_;
  std::unique_ptr<stream::Digest> md5_;
  std::optional<Error> error_;
};

/// Hashes file after file with one MD5 context and one block buffer, so that
/// a tree of small files costs little more than their bytes. One per thread.
class FileHasher {
 public:
  static Result<FileHasher> create();
  FileHasher(FileHasher&&) noexcept;
  FileHasher& operator=(FileHasher&&) noexcept;
  ~FileHasher();

  /// The checksum of the file at `path`, with the errors of
  /// calculate_file_checksum. `seen`, when given, is an earlier look at the
  /// file (or what its folder's listing told, FileLook::listed): one that
  /// shows another size, time or file after the last read, like a file that
  /// grows or is written while it is read, changed while it was hashed
  /// ("File '<path>' changed while its checksum was taken"), and its
  /// checksum would match no state of the file. `size`, when given, is set
  /// to the size of what was hashed.
  Result<std::string> hash(const std::string& path, const stream::FileLook* seen = nullptr,
                           std::uint64_t* size = nullptr);

 private:
  struct State;
  explicit FileHasher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace arcela_core::crypto::checksum
