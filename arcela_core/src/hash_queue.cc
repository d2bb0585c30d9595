/*
 * Hashes files while the walk is still finding them. push adds a step under the mutex, work claims
 * the next index there and fills that step's entry outside the lock, so files are hashed in
 * parallel. The lowest failing index goes into first_failure_, and steps after it may stay without
 * an entry. Read the steps only after finish, which joins the threads.
 */
#include "hash_queue.h"

#include <system_error>

#include <fmt/format.h>

#include "file.h"

namespace arcela_core::stats {

namespace fs = std::filesystem;

Result<Stats> hash_entry(std::string folder, const fs::path& path, std::string path_text,
                         const struct stat& seen, crypto::checksum::FileHasher& hasher) {
  auto hashed = TRY(hasher.hash(path));
  // A file written to while it is read would get a size and a checksum of
  // different contents: a fingerprint that matches no state of the file.
  const struct stat& after = hashed.after;
  if (!same_size_and_time(seen, after) || seen.st_dev != after.st_dev || seen.st_ino != after.st_ino)
    return fail(fmt::format("File '{}' changed while its checksum was taken", path.native()));
  Stats entry;
  entry.size = static_cast<std::uint64_t>(seen.st_size);
  entry.hash = std::move(hashed.hash);
  entry.file = path_text;
  if (!folder.empty()) {
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    // The slash keeps the match on whole components: with folder "src", "src/a.txt" becomes
    // "a.txt", while "src2/a.txt" stays whole.
    if (path_text.starts_with(prefix)) entry.file = path_text.substr(prefix.size());
  }
  entry.folder = std::move(folder);
  return entry;
}

Result<std::unique_ptr<HashQueue>> HashQueue::start(unsigned threads) {
  auto own = TRY(crypto::checksum::FileHasher::create());
  std::unique_ptr<HashQueue> queue(new HashQueue(std::move(own)));
  for (unsigned i = 1; i < threads; ++i) {
    // Fewer threads give the same result, later.
    auto hasher = crypto::checksum::FileHasher::create();
    if (!hasher) break;
    try {
      // The raw pointer stays valid: the queue lives on the heap and its destructor joins the
      // threads.
      queue->threads_.emplace_back([q = queue.get(), h = std::move(*hasher)]() mutable { q->work(h, true); });
    } catch (const std::system_error&) {
      break;
    }
  }
  return queue;
}

HashQueue::~HashQueue() { stop_threads(); }

void HashQueue::stop_threads() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void HashQueue::work(crypto::checksum::FileHasher& hasher, bool wait) {
  for (;;) {
    WalkStep* step = nullptr;
    std::size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      if (wait) ready_.wait(lock, [this] { return next_ < steps_.size() || closed_; });
      // A waiting thread gets here with nothing left only once closed_ is set, so steps still
      // queued at closing are hashed first.
      if (next_ == steps_.size()) return;
      index = next_++;
      step = &steps_[index];  // stays in place while the deque grows at its end
    }
    // Steps before the failure are still hashed, since one of them may fail too and then wins.
    if (step->skip_reason || index > first_failure_.load()) continue;
    step->entry = hash_entry(step->folder_text, step->path, step->path_text, step->seen, hasher);
    if (!*step->entry) {
      std::size_t seen = first_failure_.load();
      // Lowers the minimum only: with 7 stored, a failure at 4 stores 4, and a later one at 5
      // changes nothing.
      while (index < seen && !first_failure_.compare_exchange_weak(seen, index)) {
      }
    }
  }
}

void HashQueue::push(WalkStep step) {
  {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  if (threads_.empty())
    work(own_hasher_, false);
  else
    ready_.notify_one();
}

void HashQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
  work(own_hasher_, false);
  stop_threads();
}

}  // namespace arcela_core::stats
