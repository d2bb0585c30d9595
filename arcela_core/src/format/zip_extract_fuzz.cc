// The strict ZIP reader against an extractor: whatever verify's reader
// accepts, libarchive (the library under bsdtar) must unpack into the same
// files, in the same order, with the same sizes and bytes, and without an
// error or a warning; both as it reads a file it can seek in (through the
// central directory, found from the end) and as it reads a pipe (local
// header after local header). A disagreement means a deposit verify passes
// that a notary's extractor unpacks into something else.
//
// Few mutations of an archive keep every CRC-32 right and the local and
// central headers alike, and the strict reader takes no other: each input
// is first mended, its stored entries' CRC-32 set to that of their data in
// the local headers, and the CRC-32, flags and name (of the same length)
// of each local header repeated in the central header that points at it,
// so that the fuzzer's changes to one header's name or flags, and to the
// other fields, reach both readers.
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "crypto/checksum.h"
#include "format/zip_reader.h"

namespace format = arcela_core::format;

namespace {

std::string error_of(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "no error text";
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string md5_of(const std::string& bytes) {
  auto md5 = arcela_core::crypto::checksum::Md5::create();
  FUZZ_CHECK(md5.has_value());
  FUZZ_CHECK(md5->update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())).has_value());
  auto hash = md5->finish();
  FUZZ_CHECK(hash.has_value());
  return *hash;
}

struct Extracted {
  std::string name;
  std::int64_t size = 0;
  std::string md5;
};

std::uint32_t le(const std::uint8_t* p, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The input mended as above: local headers walked from the start, central
// headers after them.
std::vector<std::uint8_t> mended(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(data, data + size);
  std::vector<std::uint32_t> locals;  // offsets
  std::size_t at = 0;
  while (at + 30 <= size && le(&out[at], 4) == 0x04034b50) {
    const std::uint8_t* h = &out[at];
    std::size_t start = at + 30 + le(h + 26, 2) + le(h + 28, 2);
    std::uint32_t length = le(h + 22, 4);
    if (le(h + 8, 2) != 0 || le(h + 18, 4) != length || start > size || length > size - start) break;
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &out[start], length));
    put32(&out[at + 14], crc);
    locals.push_back(static_cast<std::uint32_t>(at));
    at = start + length;
  }
  while (at + 46 <= size && le(&out[at], 4) == 0x02014b50) {
    std::size_t name_length = le(&out[at + 28], 2);
    std::size_t next = at + 46 + name_length + le(&out[at + 30], 2) + le(&out[at + 32], 2);
    std::uint32_t offset = le(&out[at + 42], 4);
    if (std::find(locals.begin(), locals.end(), offset) != locals.end()) {
      const std::uint8_t* local = &out[offset];
      std::copy_n(local + 6, 2, &out[at + 8]);    // flags
      std::copy_n(local + 14, 4, &out[at + 16]);  // CRC-32
      if (le(local + 26, 2) == name_length && at + 46 + name_length <= size)
        std::copy_n(local + 30, name_length, &out[at + 46]);
    }
    at = next;
  }
  return out;
}

// The input handed out as a pipe would: no seeking, a few bytes at a time.
struct Pipe {
  const std::uint8_t* data;
  std::size_t size, at = 0;
  static la_ssize_t read(archive*, void* self, const void** block) {
    Pipe& pipe = *static_cast<Pipe*>(self);
    std::size_t n = std::min<std::size_t>(pipe.size - pipe.at, 1000);
    *block = pipe.data + pipe.at;
    pipe.at += n;
    return static_cast<la_ssize_t>(n);
  }
};

// Every entry libarchive gives from the archive, in memory (which it can
// seek in, so it reads the central directory) or through a pipe; aborts on
// any error.
std::vector<Extracted> extract(const std::uint8_t* data, std::size_t size, bool seekable) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  FUZZ_CHECK(a != nullptr);
  FUZZ_CHECK(archive_read_support_format_zip(a.get()) == ARCHIVE_OK);
  Pipe pipe{data, size};
  if (seekable)
    FUZZ_CHECK(archive_read_open_memory(a.get(), data, size) == ARCHIVE_OK);
  else
    FUZZ_CHECK(archive_read_open(a.get(), &pipe, nullptr, &Pipe::read, nullptr) == ARCHIVE_OK);
  std::vector<Extracted> files;
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) fuzz_support::broken("libarchive: " + error_of(a.get()));
    FUZZ_CHECK(archive_entry_filetype(entry) == AE_IFREG);
    FUZZ_CHECK(archive_entry_size_is_set(entry));
    Extracted file;
    const char* name = archive_entry_pathname_utf8(entry);
    FUZZ_CHECK(name != nullptr);
    file.name = name;
    file.size = archive_entry_size(entry);
    std::string bytes;
    char block[16384];
    for (la_ssize_t n; (n = archive_read_data(a.get(), block, sizeof block)) != 0;) {
      if (n < 0) fuzz_support::broken("libarchive data: " + error_of(a.get()));
      bytes.append(block, static_cast<std::size_t>(n));
    }
    FUZZ_CHECK(static_cast<std::int64_t>(bytes.size()) == file.size);
    file.md5 = md5_of(bytes);
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace

// Names are compared as UTF-8, which libarchive converts them to only when
// the locale's character set is UTF-8.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  const std::vector<std::uint8_t> input = mended(raw, size);
  const std::uint8_t* data = input.data();
  format::ZipLimits limits;
  limits.max_entries = 64;
  limits.total = size;
  limits.strict = true;
  arcela_core::stream::BytesReader in(std::span(data, size));
  auto md5 = arcela_core::crypto::checksum::Md5::create();
  FUZZ_CHECK(md5.has_value());
  auto list = format::read_zip(in, *md5, limits);
  if (!list) return 0;
  for (bool seekable : {true, false}) {
    std::vector<Extracted> extracted = extract(data, size, seekable);
    FUZZ_CHECK(extracted.size() == list->size());
    for (std::size_t i = 0; i < extracted.size(); ++i) {
      const format::FileRow& ours = (*list)[i];
      const std::string path = ours.folder.empty() ? ours.file : ours.folder + "/" + ours.file;
      FUZZ_CHECK(extracted[i].name == path);
      FUZZ_CHECK(extracted[i].size == static_cast<std::int64_t>(ours.size));
      FUZZ_CHECK(extracted[i].md5 == ours.hash);
    }
  }
  return 0;
}
