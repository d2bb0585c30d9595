#include "crypto/checksum.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "crypto/consume.h"
#include "crypto/openssl.h"
#include "stream/ring_digest.h"
#include "stream/file_look.h"
#include "system/file.h"
#include "system/path.h"
#include "base/hex.h"

namespace arcela_core::crypto::checksum {

namespace {

struct EvpMdFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};

// The MD5 implementation, looked up once for the whole process: the lookup
// by name takes locks and costs more than hashing a small file.
const EVP_MD* md5() {
  static const std::unique_ptr<EVP_MD, EvpMdFree> fetched(EVP_MD_fetch(nullptr, "MD5", nullptr));
  // If the fetch gave nothing, EVP_md5() stands in, and OpenSSL looks the implementation up itself
  // at each initialisation.
  return fetched ? fetched.get() : EVP_md5();
}

// The 16 digest bytes become 32 hex digits. The context is used up by this and takes no more data
// until it is initialised again.
Result<std::string> finish(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return fail_openssl("MD5 failed");
  return hex_encode({digest, length});
}

}  // namespace

struct FileHasher::State {
  Md5 md5;
  bool clean = true;  // nothing given since the last finish
  // Filled by read() before anything looks at it: no need to zero it.
  std::unique_ptr<std::uint8_t[]> block{new std::uint8_t[consume::kBlockSize]};
};

FileHasher::FileHasher(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileHasher::FileHasher(FileHasher&&) noexcept = default;
FileHasher& FileHasher::operator=(FileHasher&&) noexcept = default;
FileHasher::~FileHasher() = default;

Result<FileHasher> FileHasher::create() {
  auto md5 = TRY(Md5::create());
  return FileHasher(std::make_unique<State>(std::move(md5)));
}

// One look before the reads and one after, both through the descriptor:
// the reads stop at the size the first showed, so that no read is spent
// finding the end, and the second shows whether the file grew meanwhile.
Result<std::string> FileHasher::hash(const std::string& path, const stream::FileLook* seen, std::uint64_t* size) {
  // Without blocking: a FIFO swapped in for a file must not stall the run.
  // Which file it is matters only against a look at its path: the looks
  // through the descriptor show one file.
  const bool against_path = seen && !seen->listed;
  auto opened = system::open_for_reading(system::native_path(path), false);
  if (!opened)
    return fail(fmt::format("Checksum of '{}' failed: {}", path, Error::from_errno(opened.error()).message()));
  stream::UniqueFd file(opened->fd);
  const int fd = opened->fd;
  if (opened->look.kind != system::Kind::file)
    return fail(fmt::format("Checksum of '{}' failed: '{}' is geen gewoon bestand", path, path));
  const stream::FileLook before = stream::look_of(opened->look);
  Md5& md5 = state_->md5;
  if (!state_->clean) TRY(md5.restart());  // a file before failed halfway
  state_->clean = false;
  std::uint8_t* block = state_->block.get();
  std::uint64_t total = 0;
  while (total < before.size || before.size == 0) {
    auto n = system::read(fd, {block, consume::kBlockSize});
    if (!n) return fail(Error::from_errno(n.error()));
    if (*n == 0) break;
    total += *n;
    TRY(md5.update({block, *n}));
  }
  stream::FileLook after = stream::look_at_open(fd, against_path);
  if (!after.ok()) return fail(Error::from_errno(after.error));
  std::string hash = TRY(md5.finish());
  state_->clean = true;
  // A look the listing alone gave shows no size, time or identity to hold
  // the file to; the look at its opening does.
  if ((against_path && !seen->unchanged(after)) || !before.same_size_and_time(after) || total != after.size)
    return fail(fmt::format("File '{}' changed while its checksum was taken", path));
  if (size) *size = after.size;
  return hash;
}

struct Md5::State {
  EvpMdCtx context;
};

Md5::Md5(std::unique_ptr<State> state) : state_(std::move(state)) {}
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;
Md5::~Md5() = default;

Result<Md5> Md5::create() {
  auto state = std::make_unique<State>();
  state->context.reset(EVP_MD_CTX_new());
  if (!state->context || EVP_DigestInit_ex2(state->context.get(), md5(), nullptr) != 1)
    return fail_openssl("MD5 initialisation failed");
  return Md5(std::move(state));
}

Status Md5::update(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1)
    return fail_openssl("digest update failed");
  return {};
}

Status Md5::restart() {
  if (EVP_DigestInit_ex2(state_->context.get(), md5(), nullptr) != 1) return fail_openssl("MD5 initialisation failed");
  return {};
}

Result<std::string> Md5::finish() {
  auto text = TRY(checksum::finish(state_->context.get()));
  // If this start fails, the digest already computed is dropped and the error returned instead.
  if (EVP_DigestInit_ex2(state_->context.get(), md5(), nullptr) != 1) return fail_openssl("MD5 initialisation failed");
  return text;
}

Result<std::string> calculate_file_checksum(const std::filesystem::path& path) {
  auto hasher = TRY(FileHasher::create());
  return hasher.hash(system::path_text(path));
}

Result<std::string> calculate_reader_checksum(stream::Reader& reader) {
  auto md5 = TRY(Md5::create());
  TRY(consume::consume_reader(reader, [&md5](std::span<const std::uint8_t> bytes) { return md5.update(bytes); }));
  return md5.finish();
}

ChecksumReader::ChecksumReader(stream::Reader& inner, unsigned threads) : inner_(inner) {
  auto md5 = Md5::create();
  if (!md5) {
    error_ = md5.error();
    return;
  }
  md5_ = std::make_unique<Md5>(std::move(*md5));
  // Blocks of a quarter chunk: the reader is never more than a chunk ahead.
  if (threads > 1) md5_ = std::make_unique<stream::RingDigest>(std::move(md5_), threads, 1 << 18);
}

// The first error sticks: later calls repeat it without reading from inner_, as a digest with a
// gap would be worthless. Only the bytes received are hashed, so 100 bytes read into a block of
// 4096 add 100.
Result<std::size_t> ChecksumReader::read(std::span<std::uint8_t> out) {
  if (error_) return fail(*error_);
  auto n = inner_.read(out);
  auto updated = n ? md5_->update(out.first(*n)) : Status(fail(n.error()));
  if (!updated) {
    error_ = updated.error();
    return fail(*error_);
  }
  return n;
}

// Reads on to the end first, so bytes the caller left unread count too. A kept error returns from
// the first read(), before md5_, which may be unset, is used.
Result<std::string> ChecksumReader::finish() {
  std::vector<std::uint8_t> block(consume::kBlockSize);
  for (;;) {
    std::size_t n = TRY(read(block));
    if (n == 0) break;
  }
  return md5_->finish();
}

}  // namespace arcela_core::crypto::checksum
