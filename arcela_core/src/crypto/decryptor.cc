#include "crypto/decryptor.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/progress.h"
#include "crypto/chunk_reader.h"
#include "crypto/vault_chunk.h"
#include "stream/ring.h"

namespace arcela_core::crypto::vault {

namespace {

static_assert(crypto_secretbox_NONCEBYTES == kNonceSize && crypto_secretbox_MACBYTES == kTagSize &&
              crypto_secretbox_KEYBYTES == kKeySize);

// Decryption under the file rules reads through a buffer that holds the
// header plus one full sealed chunk; its refills decide where the "*" of
// the last chunk shows.
constexpr std::size_t kReadBufferSize = kHeaderSize + kSealedChunkSize;

std::string chunk_error(std::uint64_t k, std::string_view reason) {
  return fmt::format("Decryption error (chunk {}): {}", k, reason);
}

/// Opens `sealed` in place; the plaintext is `sealed[16..]`. Nothing is
/// released unless the tag matches.
Status open_chunk(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                  std::span<std::uint8_t> sealed) {
  if (sealed.size() <= kTagSize)
    return fail(fmt::format(
        "Cipher array c should have at least 17 elements (bytes) in it, but is only {} elements long.",
        sealed.size()));
  if (key.size() != kKeySize) return fail(key_length_reason(key.size()));
  std::uint8_t* text = sealed.data() + kTagSize;
  if (crypto_secretbox_open_detached(text, text, sealed.data(), sealed.size() - kTagSize, nonce.data(),
                                     key.data()) != 0)
    return fail("Cipher bytes fail verification.");
  return {};
}

/// Writes the counter to the lines' stream and flushes it, so the line moves.
Status show(std::string_view text) { return progress::write(progress::lines(), text); }

}  // namespace

// On several threads: the object is read into a fixed set of chunk buffers
// on a thread of its own, each chunk is opened by whichever thread gets to
// it, and the caller takes them in order. What the caller does with a chunk
// (its counter, its "*", its error) it does as it takes it, so the lines
// and the first error are those of one thread; a chunk that fails is
// reported when the caller reaches it, never before the chunks ahead of it.
struct Decryptor::Ahead {
  struct Item {
    std::uint64_t k = 0;
    bool end = false;  // the object's end, after its last chunk
    std::size_t slot = 0;
    std::size_t size = 0;  // sealed bytes in the slot
    bool hit_end = false;
    std::array<std::uint8_t, kNonceSize> nonce{};
    std::optional<Error> error;  // the fill's, the opening's or the end's
    bool fill_failed = false;
    bool out_of_memory = false;
  };

  // Declared before the ring, so that its threads have ended before the
  // buffers they open go.
  std::vector<SecretBytes> buffers;
  std::mutex mutex;
  std::condition_variable freed;
  std::vector<std::size_t> free;
  bool stopped = false;
  std::optional<std::size_t> held;  // the caller's chunk
  std::atomic<bool> reader_out_of_memory = false;
  std::optional<stream::ItemRing<Item>> ring;
  std::thread reader;

  std::optional<std::size_t> take_free() {
    std::unique_lock lock(mutex);
    freed.wait(lock, [&] { return stopped || !free.empty(); });
    if (stopped) return std::nullopt;
    std::size_t slot = free.back();
    free.pop_back();
    return slot;
  }
  void give_back(std::size_t slot) {
    std::lock_guard lock(mutex);
    free.push_back(slot);
    freed.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopped = true;
      freed.notify_all();
    }
    if (ring) ring->stop();
    if (reader.joinable()) reader.join();
  }
};

// Past four threads decrypting got no faster on 15 cores (the writer and the
// reading are one each) and slower from six: more threads only wait, and
// wake each other.
constexpr unsigned kMostThreads = 4;

Decryptor::Decryptor(stream::Reader& sealed, std::span<const std::uint8_t> key, Rules rules, Rest rest,
                     unsigned threads)
    : sealed_(sealed), rules_(rules), rest_(rest), key_(key.size()), threads_(std::min(threads, kMostThreads)) {
  std::copy(key.begin(), key.end(), key_.data());
  if (threads_ < 2) chunk_ = SecretBytes(kSealedChunkSize);
  if (rules == Rules::file) buffered_ = std::make_unique<stream::BufferedReader>(sealed, kReadBufferSize);
}

Decryptor::~Decryptor() { stop_ahead(); }

Result<std::size_t> Decryptor::read(std::span<std::uint8_t> out) {
  if (error_) return fail(*error_);
  if (out.empty() || finished_) return 0;
  if (begin_ == end_) TRY(advance());
  if (finished_) return 0;
  std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), plain_ + begin_, n);
  begin_ += n;
  handed_ += n;
  return n;
}

Result<std::span<const std::uint8_t>> Decryptor::next_chunk() {
  if (begin_ == end_) TRY(advance());
  std::span<const std::uint8_t> plain(plain_ + begin_, end_ - begin_);
  handed_ += plain.size();
  begin_ = end_;
  return plain;
}

Result<std::uint64_t> Decryptor::start() {
  if (error_) return fail(*error_);
  if (!started_) {
    if (auto header = read_header(); !header) {
      error_ = header.error();
      return fail(*error_);
    }
  }
  return size_;
}

// Opens the next chunk, or comes to the object's end; keeps the first error.
Status Decryptor::advance() {
  if (error_) return fail(*error_);
  if (finished_) return {};
  Status step = {};
  if (!started_) step = read_header();
  if (step) {
    if (ahead_) step = advance_ahead();
    else step = opened_ >= size_ ? finish_object() : open_next();
  }
  if (!step) {
    error_ = step.error();
    stop_ahead();
    return fail(*error_);
  }
  if (finished_) stop_ahead();
  return {};
}

Status Decryptor::read_header() {
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  std::array<std::uint8_t, kHeaderSize> header;
  if (rules_ == Rules::file) {
    bool whole = TRY(buffered_->read_exact(header));
    if (!whole) return fail("unexpected end of file");
  } else {
    std::size_t n = TRY(stream::read_full(sealed_, header));
    if (n < header.size()) return fail("Decryption error: the object ends inside its header");
  }
  for (int i = 0; i < 8; ++i) size_ |= std::uint64_t{header[i]} << (8 * i);
  std::copy(header.begin() + 8, header.end(), nonce_.begin());
  started_ = true;
  if (threads_ >= 2) start_ahead();
  return {};
}

// Reads and opens the next chunk, on the caller's thread.
Status Decryptor::open_next() {
  std::uint64_t k = ++chunks_;
  std::span<std::uint8_t> buffer(chunk_.data(), chunk_.size());
  // The two blanks and backspaces leave room right after "MB" for the "*".
  if (rules_ == Rules::file) TRY(show(fmt::format("\r{} of {}MB  \b\b", k, display_total(size_))));
  Filled got = TRY(fill(k, buffer));
  if (got.hit_end) progress::mark("*");
  auto sealed = buffer.first(got.size);
  if (auto opened = open_chunk(key_, nonce_, sealed); !opened) return fail(chunk_error(k, opened.error().message()));
  increment_nonce(nonce_);
  plain_ = chunk_.data();
  begin_ = kTagSize;
  end_ = got.size;
  opened_ += got.size - kTagSize;
  return {};
}

// Reads sealed chunk `k` into `buffer`, by the rules; prints nothing.
Result<Decryptor::Filled> Decryptor::fill(std::uint64_t k, std::span<std::uint8_t> buffer) {
  if (rules_ == Rules::file) {
    vault::Fill got = TRY(fill_chunk(*buffered_, buffer));
    return Filled{got.size, got.hit_end};
  }
  std::size_t n = TRY(fill_strict(k, buffer));
  return Filled{n, false};
}

// The chunk the header's size calls for, whole.
Result<std::size_t> Decryptor::fill_strict(std::uint64_t k, std::span<std::uint8_t> buffer) {
  std::size_t plain = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, size_ - opened_));
  auto sealed = buffer.first(plain + kTagSize);
  std::size_t n = TRY(stream::read_full(sealed_, sealed));
  if (n == 0) return fail(chunk_error(k, "the object ends before this chunk"));
  if (n < sealed.size())
    return fail(chunk_error(k, fmt::format("the object ends inside this chunk ({} of {} bytes)", n, sealed.size())));
  return n;
}

// The chunks reach the header's size: whether bytes may follow them.
Status Decryptor::check_rest() {
  if (rules_ == Rules::file) {
    if (rest_ == Rest::refuse) {
      bool trailing = TRY(buffered_->has_data_left());
      if (trailing) return fail("Decryption error: the depot object goes on after its last chunk");
    }
  } else {
    std::uint8_t probe[1];
    std::size_t n = TRY(sealed_.read(probe));
    if (n != 0)
      return fail(fmt::format("Decryption error: the object goes on after its last chunk (chunk {})", chunks_));
  }
  return {};
}

Status Decryptor::finish_object() {
  TRY(check_rest());
  if (rules_ == Rules::file) TRY(show("\n"));
  finished_ = true;
  return {};
}

// Two chunks per thread, less one: on two threads one is read, one opened
// and one written at a time, and each further thread opens one while
// another waits to be opened.
void Decryptor::start_ahead() {
  auto ahead = std::make_unique<Ahead>();
  const std::size_t slots = 2 * std::size_t{threads_} - 1;
  ahead->buffers.reserve(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    ahead->buffers.emplace_back(kSealedChunkSize);
    ahead->free.push_back(slots - 1 - i);
  }
  Ahead* a = ahead.get();
  ahead->ring.emplace(
      slots,
      [this, a](Ahead::Item& item, std::uint64_t, unsigned) {
        if (item.end || item.error) return;
        try {
          std::span<std::uint8_t> sealed(a->buffers[item.slot].data(), item.size);
          if (auto opened = open_chunk(key_, item.nonce, sealed); !opened)
            item.error = Error(chunk_error(item.k, opened.error().message()));
        } catch (const std::bad_alloc&) {
          item.out_of_memory = true;
        }
      },
      threads_);
  try {
    ahead->reader = std::thread([this, a] { read_ahead(*a); });
  } catch (const std::system_error&) {
    // No thread to be had: the chunks are read and opened here, one by one.
    ahead.reset();
    chunk_ = SecretBytes(kSealedChunkSize);
    return;
  }
  ahead_ = std::move(ahead);
}

// The reading thread: chunk after chunk into free buffers, until the
// object's end, a read that fails or the caller stops. Counters, opened_
// and the nonce are this thread's alone while it runs.
void Decryptor::read_ahead(Ahead& a) {
  try {
    for (;;) {
      Ahead::Item item;
      if (opened_ >= size_) {
        item.end = true;
        if (auto rest = check_rest(); !rest) item.error = std::move(rest.error());
        a.ring->push(std::move(item));
        break;
      }
      auto slot = a.take_free();
      if (!slot) break;
      item.k = ++chunks_;
      item.slot = *slot;
      auto got = fill(item.k, std::span<std::uint8_t>(a.buffers[*slot].data(), kSealedChunkSize));
      if (!got) {
        item.error = std::move(got.error());
        item.fill_failed = true;
        a.ring->push(std::move(item));
        break;
      }
      item.size = got->size;
      item.hit_end = got->hit_end;
      item.nonce = nonce_;
      increment_nonce(nonce_);
      // A chunk too short to hold its tag fails to open: nothing follows it.
      const bool last = got->size <= kTagSize;
      if (!last) opened_ += got->size - kTagSize;
      if (!a.ring->push(std::move(item)) || last) break;
    }
  } catch (const std::bad_alloc&) {
    a.reader_out_of_memory = true;
  }
  a.ring->close();
}

// The next chunk in order, as the caller takes it.
Status Decryptor::advance_ahead() {
  Ahead& a = *ahead_;
  if (a.held) {
    a.give_back(*a.held);
    a.held.reset();
  }
  auto item = a.ring->pop();
  if (!item || item->out_of_memory) {
    out_of_memory_ = true;
    return fail("out of memory");
  }
  if (item->end) {
    if (item->error) return fail(std::move(*item->error));
    if (rules_ == Rules::file) TRY(show("\n"));
    finished_ = true;
    return {};
  }
  if (rules_ == Rules::file) TRY(show(fmt::format("\r{} of {}MB  \b\b", item->k, display_total(size_))));
  if (item->fill_failed) return fail(std::move(*item->error));
  if (item->hit_end) progress::mark("*");
  if (item->error) return fail(std::move(*item->error));
  a.held = item->slot;
  plain_ = a.buffers[item->slot].data();
  begin_ = kTagSize;
  end_ = item->size;
  return {};
}

void Decryptor::stop_ahead() {
  if (ahead_) ahead_->stop();
}

}  // namespace arcela_core::crypto::vault
