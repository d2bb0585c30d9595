#include "tree/hash_queue.h"

#include <system_error>

#include <fmt/format.h>


namespace arcela_core::stats {


format::FileRow make_entry(std::string folder, const std::string& path_text, std::uint64_t size, std::string hash) {
  format::FileRow entry;
  entry.size = size;
  entry.hash = std::move(hash);
  entry.file = path_text;
  if (!folder.empty()) {
    std::string prefix = folder.back() == '/' ? folder : folder + "/";
    if (path_text.starts_with(prefix)) entry.file = path_text.substr(prefix.size());
  }
  entry.folder = std::move(folder);
  return entry;
}

Result<std::unique_ptr<HashQueue>> HashQueue::start(unsigned threads, progress::Tally* tally) {
  auto own = TRY(crypto::checksum::FileHasher::create());
  std::unique_ptr<HashQueue> queue(new HashQueue(std::move(own)));
  queue->tally_ = tally;
  for (unsigned i = 1; i < threads; ++i) {
    // Fewer threads give the same result, later.
    auto hasher = crypto::checksum::FileHasher::create();
    if (!hasher) break;
    try {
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
      if (next_ == steps_.size()) return;
      index = next_++;
      step = &steps_[index];  // stays in place while the deque grows at its end
    }
    if (step->skip_reason || index > first_failure_.load()) continue;
    auto hash = hasher.hash(step->path, &step->seen);
    if (tally_) tally_->add(step->seen.size);
    if (hash) step->hash = std::move(*hash);
    else step->error = std::make_unique<Error>(std::move(hash.error()));
    if (!hash) {
      std::size_t seen = first_failure_.load();
      while (index < seen && !first_failure_.compare_exchange_weak(seen, index)) {
      }
    }
  }
}

// Only files to be read wake a hasher.
void HashQueue::push(WalkStep step) {
  bool to_read = !step.skip_reason;
  {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  if (threads_.empty())
    work(own_hasher_, false);
  else if (to_read)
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
