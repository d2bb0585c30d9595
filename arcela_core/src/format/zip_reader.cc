#include "format/zip_reader.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "format/zip_names.h"
#include "stream/buffered_reader.h"
#include "base/keyed_hash.h"
#include "base/text.h"

namespace arcela_core::format {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint32_t kMark32 = 0xFFFFFFFF;  // "look in the ZIP64 extra field"
constexpr std::uint16_t kMark16 = 0xFFFF;
// Encrypted (bit 0), sizes in a trailing data descriptor (3), strong
// encryption (6), masked local headers (13).
constexpr std::uint16_t kRefusedFlags = (1 << 0) | (1 << 3) | (1 << 6) | (1 << 13);
constexpr std::size_t kBlock = 65536;
// What zip_dir writes, which strict mode holds archives to.
constexpr std::uint16_t kUtf8Flag = 1 << 11;
constexpr std::uint8_t kUnixHost = 3;
constexpr std::uint32_t kRegularMode = 0100755;
constexpr std::uint16_t kZip64Version = 45;  // made by and needed, in the ZIP64 end record
constexpr std::uint64_t kZip64EndSize = 44;  // the record after its size field, without extensible data
// A deflated entry may grow this many times its stored size at most; more
// only comes from a stream made to exhaust whoever inflates it.
constexpr std::uint64_t kMaxInflation = 1000;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | std::uint32_t{u16(p + 2)} << 16; }
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | std::uint64_t{u32(p + 4)} << 32; }

// The archive as a stream of bytes read through one block, with the count
// of bytes taken so far, and the error of an archive that ends too soon.
class Stream {
 public:
  explicit Stream(stream::Reader& in) : in_(in, kBlock) {}

  std::uint64_t offset() const { return in_.offset(); }
  /// Up to `max` bytes, as many as the block holds; empty at the end.
  Result<std::span<const std::uint8_t>> next(std::size_t max) { return in_.next(max); }

  /// Fills `out`; "ZIP archive ends inside <what>" when the stream ends first.
  Status read_exact(std::span<std::uint8_t> out, std::string_view what) {
    bool whole = TRY(in_.read_exact(out));
    if (!whole) return fail(fmt::format("ZIP archive ends inside {}", what));
    return {};
  }

  Status skip(std::uint64_t count, std::string_view what) {
    bool whole = TRY(in_.skip(count));
    if (!whole) return fail(fmt::format("ZIP archive ends inside {}", what));
    return {};
  }

  Result<bool> at_end() {
    bool left = TRY(in_.has_data_left());
    return !left;
  }

 private:
  stream::BufferedReader in_;
};

// What a local header said, as the central directory must repeat it.
struct Local {
  std::string name;
  std::uint16_t flags = 0;  // compared in strict mode only
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// The local headers read so far, kept small to hold the central directory
// to them: per entry, its name as the length it shares with the name before
// and the rest (an archive's names mostly share their folders), and a keyed
// hash of its other fields. An archive of many small files then costs a few
// bytes per entry. The central directory lists the entries in the same
// order, so the names are read back one after the other.
class Locals {
 public:
  std::size_t size() const { return fields_.size(); }
  void add(const Local& entry) {
    std::size_t shared = 0;
    while (shared < last_.size() && shared < entry.name.size() && last_[shared] == entry.name[shared]) ++shared;
    put_length(shared);
    put_length(entry.name.size() - shared);
    names_.append(entry.name, shared);
    last_ = entry.name;
    fields_.push_back(fields_hash(entry));
  }
  /// The name of entry `i`; entries are asked for in order, from the first.
  std::string_view name(std::size_t i) {
    while (read_ <= i) {
      std::size_t shared = take_length(), rest = take_length();
      current_.resize(shared);
      current_.append(names_, at_, rest);
      at_ += rest;
      ++read_;
    }
    return current_;
  }
  /// Whether `entry` (named as entry i) repeats the fields of entry i.
  bool same_fields(std::size_t i, const Local& entry) const { return fields_[i] == fields_hash(entry); }

 private:
  // Names are at most 65535 bytes: two bytes per length.
  void put_length(std::size_t n) {
    names_ += static_cast<char>(n & 0xFF);
    names_ += static_cast<char>(n >> 8);
  }
  std::size_t take_length() {
    std::size_t n = static_cast<unsigned char>(names_[at_]) | static_cast<std::size_t>(static_cast<unsigned char>(names_[at_ + 1])) << 8;
    at_ += 2;
    return n;
  }

  std::uint64_t fields_hash(const Local& entry) const {
    std::array<std::uint8_t, 32> bytes;
    std::uint8_t* p = bytes.data();
    auto put = [&](std::uint64_t value, int width) {
      for (int k = 0; k < width; ++k) *p++ = static_cast<std::uint8_t>(value >> (8 * k));
    };
    put(entry.flags, 2);
    put(entry.method, 2);
    put(entry.crc, 4);
    put(entry.compressed, 8);
    put(entry.size, 8);
    put(entry.offset, 8);
    return hash_(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  KeyedHash hash_;
  std::string names_;
  std::string last_;
  std::vector<std::uint64_t> fields_;
  // Reading back: the entries read, where the next one starts, its name.
  std::size_t read_ = 0, at_ = 0;
  std::string current_;
};

// The file entry (folder, file, size, MD5) of an archive entry's name.
FileRow file_entry(std::string_view name, std::uint64_t size, std::string md5) {
  FileRow stats;
  std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) {
    stats.folder = name.substr(0, slash);
    stats.file = name.substr(slash + 1);
  } else {
    stats.file = name;
  }
  stats.size = size;
  stats.hash = std::move(md5);
  return stats;
}

std::unexpected<Error> entry_error(std::string_view name, std::string_view what) {
  return fail(fmt::format("ZIP entry {}: {}", quote(name), what));
}

// The ZIP64 extra field holds, in this order, the values whose ordinary
// field is the mark: size, compressed size, offset. `wanted` lists them.
Status read_zip64(std::span<const std::uint8_t> extra, std::span<std::uint64_t* const> wanted, std::string_view name) {
  while (extra.size() >= 4) {
    std::uint16_t id = u16(extra.data());
    std::size_t length = u16(extra.data() + 2);
    if (length > extra.size() - 4) break;
    if (id == kZip64Extra) {
      if (length < 8 * wanted.size()) return entry_error(name, "ZIP64 extra field too short");
      for (std::size_t i = 0; i < wanted.size(); ++i) *wanted[i] = u64(extra.data() + 4 + 8 * i);
      return {};
    }
    extra = extra.subspan(4 + length);
  }
  return entry_error(name, "ZIP64 extra field missing");
}

// Strict mode: the extra field holds well-formed fields, and none but
// ZIP64's (a Unicode Path field, say, would name another file to extractors
// that read it).
Status check_extra(std::span<const std::uint8_t> extra, std::string_view name) {
  while (!extra.empty()) {
    if (extra.size() < 4) return entry_error(name, "the extra field is malformed");
    std::uint16_t id = u16(extra.data());
    std::size_t length = u16(extra.data() + 2);
    if (length > extra.size() - 4) return entry_error(name, "the extra field is malformed");
    if (id != kZip64Extra) return entry_error(name, fmt::format("extra field {:04x} is not accepted", id));
    extra = extra.subspan(4 + length);
  }
  return {};
}

// The running checks of one entry's data: its CRC-32 and the caller's
// checksum.
class Digest {
 public:
  explicit Digest(stream::Digest& checksum) : checksum_(checksum) {}
  void start() { crc_ = 0; }
  Status update(std::span<const std::uint8_t> bytes) {
    crc_ = libdeflate_crc32(crc_, bytes.data(), bytes.size());
    return checksum_.update(bytes);
  }
  Result<std::string> checksum() { return checksum_.finish(); }
  std::uint32_t crc() const { return crc_; }

 private:
  stream::Digest& checksum_;
  std::uint32_t crc_ = 0;
};

struct Inflater {
  z_stream z{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

class ArchiveReader {
 public:
  ArchiveReader(stream::Reader& in, stream::Digest& checksum, const ZipLimits& limits, const FileSink& sink)
      : stream_(in), limits_(limits), sink_(sink), out_(kBlock), digest_(checksum) {}

  Status run() {
    std::uint32_t signature = TRY(read_signature("the first header"));
    while (signature == kLocalHeader) {
      TRY(read_local());
      signature = TRY(read_signature("the archive"));
    }
    central_offset_ = stream_.offset() - 4;
    if (locals_.size() > 0 && signature != kCentralHeader && signature != kZip64End && signature != kEnd)
      return fail(fmt::format("ZIP archive: bytes between the last entry's data and the central directory (signature {:08x} at offset {})",
                              signature, central_offset_));
    std::size_t listed = 0;
    for (; signature == kCentralHeader; ++listed) {
      TRY(read_central(listed));
      signature = TRY(read_signature("the central directory"));
    }
    if (listed != locals_.size())
      return fail(fmt::format("ZIP archive: the central directory lists {} of its {} entries", listed, locals_.size()));
    central_size_ = stream_.offset() - 4 - central_offset_;
    bool zip64 = false;
    if (signature == kZip64End) {
      TRY(read_zip64_end());
      signature = TRY(read_signature("the ZIP64 end record locator"));
      if (signature != kZip64Locator) return fail("ZIP archive: no locator after the ZIP64 end record");
      TRY(read_zip64_locator());
      signature = TRY(read_signature("the end record"));
      zip64 = true;
    }
    if (limits_.strict && zip64 != needs_zip64())
      return fail(zip64 ? "ZIP archive: a ZIP64 end record, which only an archive of more than 65535 entries or 4 GiB needs"
                        : "ZIP archive: no ZIP64 end record, which an archive of more than 65535 entries or 4 GiB needs");
    if (signature != kEnd)
      return fail(fmt::format("ZIP archive: unexpected signature {:08x} at offset {}", signature, stream_.offset() - 4));
    return read_end(zip64);
  }

 private:
  // What make writes the ZIP64 end records for: more entries than the end
  // record can count, a central directory beyond its offset field, or an
  // entry that starts at the mark or beyond (offsets only grow).
  bool needs_zip64() const {
    return locals_.size() > kMark16 || central_offset_ > kMark32 || (locals_.size() > 0 && last_offset_ >= kMark32);
  }

  Result<std::uint32_t> read_signature(std::string_view where) {
    std::array<std::uint8_t, 4> bytes;
    auto got = TRY(stream_.next(4));
    std::memcpy(bytes.data(), got.data(), got.size());
    if (got.size() < 4) {
      if (got.empty()) return fail(fmt::format("ZIP archive ends without its end record (after {})", where));
      TRY(stream_.read_exact(std::span(bytes).subspan(got.size()), "a signature"));
    }
    return u32(bytes.data());
  }

  Status read_local() {
    std::uint64_t offset = stream_.offset() - 4;
    std::array<std::uint8_t, 26> h;
    TRY(stream_.read_exact(h, "a local header"));
    Local entry;
    entry.offset = offset;
    std::uint16_t flags = u16(&h[2]);
    if (limits_.strict) entry.flags = flags;
    entry.method = u16(&h[4]);
    entry.crc = u32(&h[10]);
    entry.compressed = u32(&h[14]);
    entry.size = u32(&h[18]);
    std::size_t name_length = u16(&h[22]);
    std::size_t extra_length = u16(&h[24]);
    if (locals_.size() >= limits_.max_entries)
      return fail(fmt::format("ZIP archive: more than {} entries", limits_.max_entries));
    if (name_length > limits_.max_name)
      return fail(fmt::format("ZIP archive: entry {} has a name of {} bytes", locals_.size() + 1, name_length));
    entry.name.resize(name_length);
    TRY(stream_.read_exact(std::span(reinterpret_cast<std::uint8_t*>(entry.name.data()), name_length), "a name"));
    extra_.resize(extra_length);
    TRY(stream_.read_exact(extra_, "an extra field"));
    if (!is_safe_entry_name(entry.name)) return entry_error(entry.name, "name leaves the folder it is extracted into");
    if (flags & kRefusedFlags)
      return entry_error(entry.name, fmt::format("flags {:04x} (encryption or a data descriptor) are not read", flags));
    if (entry.method != 0 && entry.method != 8)
      return entry_error(entry.name, fmt::format("compression method {} is not read", entry.method));
    if (limits_.strict) TRY(check_strict_local(entry));
    if (entry.size == kMark32 || entry.compressed == kMark32) {
      std::vector<std::uint64_t*> wanted;
      if (entry.size == kMark32) wanted.push_back(&entry.size);
      if (entry.compressed == kMark32) wanted.push_back(&entry.compressed);
      TRY(read_zip64(extra_, wanted, entry.name));
    }
    if (entry.method == 0 && entry.compressed != entry.size)
      return entry_error(entry.name, "stored entry with two different sizes");
    if (entry.method == 8 && static_cast<unsigned __int128>(entry.size) >
                                 static_cast<unsigned __int128>(entry.compressed) * kMaxInflation)
      return entry_error(entry.name, fmt::format("inflates to {} bytes from {}, more than {} times its stored size",
                                                 entry.size, entry.compressed, kMaxInflation));
    if (limits_.total && (stream_.offset() > *limits_.total || entry.compressed > *limits_.total - stream_.offset()))
      return entry_error(entry.name, fmt::format("{} bytes of data, more than the archive holds", entry.compressed));
    std::string md5 = TRY(read_data(entry));
    if (!entry.name.ends_with('/')) {
      FileRow file = file_entry(entry.name, entry.size, std::move(md5));
      TRY(sink_(file));
    }
    locals_.add(entry);
    last_offset_ = entry.offset;
    return {};
  }

  // What strict mode asks of a local header beyond the common checks.
  Status check_strict_local(const Local& entry) {
    if (entry.flags & ~kUtf8Flag) return entry_error(entry.name, fmt::format("flags {:04x} are not accepted", entry.flags));
    if (entry.method != 0) return entry_error(entry.name, fmt::format("compression method {}: only stored entries are accepted", entry.method));
    if (entry.name.ends_with('/')) return entry_error(entry.name, "a folder entry is not accepted");
    // Without the flag, extractors read the name as code page 437.
    if (!(entry.flags & kUtf8Flag) && !is_ascii(entry.name))
      return entry_error(entry.name, "a name that is not ASCII needs the UTF-8 flag (bit 11)");
    TRY(check_extra(extra_, entry.name));
    if (!extra_.empty()) return entry_error(entry.name, "an extra field in the local header is not accepted");
    auto verdict = names_.add(entry.name);
    if (!verdict.refusal.empty()) return entry_error(entry.name, verdict.refusal);
    if (!verdict.warning.empty() && limits_.warn) limits_.warn(entry.name, verdict.warning);
    return {};
  }

  // What strict mode asks of a central header: a regular file made on Unix
  // with the mode and attributes zip_dir gives, no comment, and no extra
  // field but a ZIP64 one that holds exactly the values marked 0xFFFFFFFF
  // (`marked` of them): unused room there could hold a central directory
  // for readers that look for one.
  Status check_strict_central(std::span<const std::uint8_t, 42> h, std::string_view name, std::size_t comment,
                              std::size_t marked) {
    std::uint8_t host = h[1];
    std::uint32_t mode = u32(&h[34]) >> 16;
    if (host != kUnixHost || mode != kRegularMode)
      return entry_error(name, fmt::format("host {} and mode {:o}: only regular files (0100755, made on Unix) are accepted", host, mode));
    if (std::uint16_t internal = u16(&h[32]); internal != 0)
      return entry_error(name, fmt::format("internal attributes {:04x} are not accepted", internal));
    if (std::uint16_t low = u16(&h[34]); low != 0)
      return entry_error(name, fmt::format("external attributes {:04x} in the low half are not accepted", low));
    if (comment != 0) return entry_error(name, "an entry comment is not accepted");
    TRY(check_extra(extra_, name));
    std::size_t expected = marked == 0 ? 0 : 4 + 8 * marked;
    if (extra_.size() != expected)
      return entry_error(name, fmt::format("an extra field of {} bytes where {} values are marked 0xFFFFFFFF is not accepted",
                                           extra_.size(), marked));
    return {};
  }

  // Checks the entry's data against its header; returns its MD5 checksum.
  Result<std::string> read_data(Local& entry) {
    digest_.start();
    if (entry.method == 0) {
      for (std::uint64_t left = entry.size; left > 0;) {
        auto bytes = TRY(stream_.next(static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock))));
        if (bytes.empty()) return entry_error(entry.name, "the archive ends inside its data");
        TRY(digest_.update(bytes));
        left -= bytes.size();
      }
    } else {
      TRY(inflate_data(entry));
    }
    if (digest_.crc() != entry.crc)
      return entry_error(entry.name,
                         fmt::format("CRC-32 {:08x} of the data does not match {:08x} of the header", digest_.crc(), entry.crc));
    return digest_.checksum();
  }

  // Inflates exactly `compressed` bytes into exactly `size` bytes.
  Status inflate_data(Local& entry) {
    Inflater inflater;
    if (inflateInit2(&inflater.z, -MAX_WBITS) != Z_OK) return fail("zlib could not be initialised");
    inflater.ready = true;
    z_stream& z = inflater.z;
    std::uint64_t left = entry.compressed, produced = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (z.avail_in == 0) {
        if (left == 0) return entry_error(entry.name, "compressed data ends before its deflate stream");
        auto bytes = TRY(stream_.next(static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock))));
        if (bytes.empty()) return entry_error(entry.name, "the archive ends inside its data");
        left -= bytes.size();
        z.next_in = const_cast<Bytef*>(bytes.data());
        z.avail_in = static_cast<uInt>(bytes.size());
      }
      // Room for one byte beyond the size at most, so that an entry that
      // inflates to more is caught at the same byte however its input came.
      z.next_out = out_.data();
      const auto room = static_cast<uInt>(std::min<std::uint64_t>(out_.size(), entry.size - produced + 1));
      z.avail_out = room;
      status = inflate(&z, Z_NO_FLUSH);
      // The output is counted before the status: with its output full, zlib
      // still decodes a length and distance, and may fail on them in the same
      // call or, with less input at hand, only in the next one.
      std::size_t n = room - z.avail_out;
      produced += n;
      if (produced > entry.size) return entry_error(entry.name, "inflates to more than its size");
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        return entry_error(entry.name, fmt::format("deflate data is damaged ({})", z.msg ? z.msg : "zlib error"));
      TRY(digest_.update(std::span(out_).first(n)));
    }
    // The stream is read block by block; what the deflate stream did not
    // use belongs to the entry all the same.
    if (z.avail_in != 0 || left != 0) return entry_error(entry.name, "compressed data goes on after its deflate stream");
    if (produced != entry.size) return entry_error(entry.name, "inflates to less than its size");
    return {};
  }

  Status read_central(std::size_t index) {
    std::array<std::uint8_t, 42> h;
    TRY(stream_.read_exact(h, "the central directory"));
    if (index >= locals_.size())
      return fail(fmt::format("ZIP archive: the central directory lists more than the {} entries", locals_.size()));
    std::string_view local_name = locals_.name(index);
    std::size_t name_length = u16(&h[24]), extra_length = u16(&h[26]), comment_length = u16(&h[28]);
    if (name_length != local_name.size())
      return entry_error(local_name, "the central directory names another entry in its place");
    name_.resize(name_length);
    TRY(stream_.read_exact(std::span(reinterpret_cast<std::uint8_t*>(name_.data()), name_length), "a name"));
    extra_.resize(extra_length);
    TRY(stream_.read_exact(extra_, "an extra field"));
    TRY(stream_.skip(comment_length, "a comment"));
    if (name_ != local_name) return entry_error(local_name, "the central directory names another entry in its place");
    // A file that starts on another disk is on none that this archive is.
    if (std::uint16_t disk = u16(&h[30]); disk != 0)
      return entry_error(local_name, fmt::format("disk number {} is not accepted (only 0)", disk));
    Local central;
    if (limits_.strict) central.flags = u16(&h[4]);
    central.method = u16(&h[6]);
    central.crc = u32(&h[12]);
    central.size = u32(&h[20]);
    central.compressed = u32(&h[16]);
    central.offset = u32(&h[38]);
    std::vector<std::uint64_t*> wanted;
    if (central.size == kMark32) wanted.push_back(&central.size);
    if (central.compressed == kMark32) wanted.push_back(&central.compressed);
    if (central.offset == kMark32) wanted.push_back(&central.offset);
    if (limits_.strict) TRY(check_strict_central(h, local_name, comment_length, wanted.size()));
    if (!wanted.empty()) TRY(read_zip64(extra_, wanted, local_name));
    if (!locals_.same_fields(index, central))
      return entry_error(local_name, "the central directory does not match the local header");
    return {};
  }

  // The trailer's records in either mode: one disk, all entries on it, and
  // a ZIP64 end record without extensible data. Readers that find the
  // central directory from the end each take these fields their own way
  // (the record 56 bytes before the locator, the end record alone when the
  // locator counts other than one disk, a place computed back from the end
  // record): only in this form do they all come to the central directory
  // read here.
  Status read_zip64_end() {
    zip64_end_offset_ = stream_.offset() - 4;
    std::array<std::uint8_t, 52> r;
    TRY(stream_.read_exact(r, "the ZIP64 end record"));
    std::uint64_t record_size = u64(&r[0]);
    if (record_size < kZip64EndSize) return fail("ZIP archive: ZIP64 end record too short");
    if (record_size != kZip64EndSize)
      return fail(fmt::format("ZIP archive: the ZIP64 end record's size {} is not accepted (only 44: no extensible data)", record_size));
    std::uint16_t made_by = u16(&r[8]), needed = u16(&r[10]);
    if (limits_.strict && (made_by != kZip64Version || needed != kZip64Version))
      return fail(fmt::format("ZIP archive: the ZIP64 end record's versions {} (made by) and {} (needed) are not accepted (only 45 and 45)",
                              made_by, needed));
    TRY(check_disks("the ZIP64 end record", u32(&r[12]), u32(&r[16]), u64(&r[20]), u64(&r[28])));
    if (u64(&r[28]) != locals_.size() || u64(&r[36]) != central_size_ || u64(&r[44]) != central_offset_)
      return fail("ZIP archive: the ZIP64 end record does not match the central directory");
    return {};
  }

  Status read_zip64_locator() {
    std::array<std::uint8_t, 16> r;
    TRY(stream_.read_exact(r, "the ZIP64 end record locator"));
    if (std::uint32_t disk = u32(&r[0]); disk != 0)
      return fail(fmt::format("ZIP archive: the ZIP64 locator's disk of the ZIP64 end record {} is not accepted (only 0)", disk));
    if (u64(&r[4]) != zip64_end_offset_) return fail("ZIP archive: the ZIP64 locator points elsewhere");
    if (std::uint32_t disks = u32(&r[12]); disks != 1)
      return fail(fmt::format("ZIP archive: the ZIP64 locator's total disks {} is not accepted (only 1)", disks));
    return {};
  }

  // The disk fields of an end record: this disk and the central
  // directory's are 0, and the entries on this disk are all of them.
  static Status check_disks(std::string_view record, std::uint64_t disk, std::uint64_t central_disk, std::uint64_t on_disk,
                            std::uint64_t total) {
    if (disk != 0) return fail(fmt::format("ZIP archive: {}'s disk number {} is not accepted (only 0)", record, disk));
    if (central_disk != 0)
      return fail(fmt::format("ZIP archive: {}'s disk of the central directory {} is not accepted (only 0)", record, central_disk));
    if (on_disk != total)
      return fail(fmt::format("ZIP archive: {}'s {} entries on this disk are not its {} in all", record, on_disk, total));
    return {};
  }

  Status read_end(bool zip64) {
    std::array<std::uint8_t, 18> r;
    TRY(stream_.read_exact(r, "the end record"));
    // Some writers mark the disk fields too in a ZIP64 archive, whose ZIP64
    // end record (checked above) holds them; make writes 0.
    auto disk_field = [&](std::size_t at, std::uint64_t value_in_zip64) -> std::uint64_t {
      std::uint16_t value = u16(&r[at]);
      return !limits_.strict && zip64 && value == kMark16 ? value_in_zip64 : value;
    };
    TRY(check_disks("the end record", disk_field(0, 0), disk_field(2, 0), disk_field(4, u16(&r[6])), u16(&r[6])));
    std::uint64_t count = u16(&r[6]), size = u32(&r[8]), offset = u32(&r[12]);
    bool counts, sizes, offsets;
    if (limits_.strict) {
      // As make writes them: each value, or the mark where it does not fit.
      counts = count == std::min<std::uint64_t>(locals_.size(), kMark16);
      sizes = size == std::min<std::uint64_t>(central_size_, kMark32);
      offsets = offset == std::min<std::uint64_t>(central_offset_, kMark32);
    } else {
      counts = (zip64 && count == kMark16) || count == locals_.size();
      sizes = (zip64 && size == kMark32) || size == central_size_;
      offsets = (zip64 && offset == kMark32) || offset == central_offset_;
    }
    if (!counts || !sizes || !offsets) return fail("ZIP archive: the end record does not match the central directory");
    std::size_t comment_length = u16(&r[16]);
    if (limits_.strict && comment_length != 0) return fail("ZIP archive: an archive comment is not accepted");
    // Readers look for the end record from the back: one in the comment
    // would be theirs.
    comment_.resize(comment_length);
    TRY(stream_.read_exact(comment_, "the archive comment"));
    constexpr std::array<std::uint8_t, 4> kEndSignature = {'P', 'K', 5, 6};
    if (std::search(comment_.begin(), comment_.end(), kEndSignature.begin(), kEndSignature.end()) != comment_.end())
      return fail("ZIP archive: the archive comment holds an end record's signature");
    bool end = TRY(stream_.at_end());
    if (!end) return fail("ZIP archive: bytes after the end record");
    return {};
  }

  Stream stream_;
  const ZipLimits& limits_;
  const FileSink& sink_;
  Locals locals_;
  ArchiveNames names_;
  std::vector<std::uint8_t> extra_;
  std::vector<std::uint8_t> comment_;
  std::vector<std::uint8_t> out_;
  std::string name_;
  Digest digest_;
  std::uint64_t central_offset_ = 0, central_size_ = 0, zip64_end_offset_ = 0, last_offset_ = 0;
};

}  // namespace

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.starts_with('/') || (name.size() >= 2 && name[1] == ':')) return false;
  if (name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
  if (!is_valid_utf8(name)) return false;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t stop = std::min(name.find('/', start), name.size());
    if (name.substr(start, stop - start) == "..") return false;
    start = stop + 1;
  }
  return true;
}

Status read_zip(stream::Reader& in, stream::Digest& checksum, const ZipLimits& limits, const FileSink& sink) {
  ArchiveReader reader(in, checksum, limits, sink);
  return reader.run();
}

Result<FileList> read_zip(stream::Reader& in, stream::Digest& checksum, const ZipLimits& limits) {
  FileList list;
  TRY(read_zip(in, checksum, limits, [&](FileRow& file) -> Status {
    list.push_back(std::move(file));
    return {};
  }));
  return list;
}

}  // namespace arcela_core::format
