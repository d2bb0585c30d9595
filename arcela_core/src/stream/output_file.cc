/*
 * Carries an output from its first write to its place under the final name, with the steps that
 * touch the file system left to ready, place, put_back and settle. Each output other than a device
 * has an entry in a shared registry, whose mutex makes commit_together and abandon_outputs exclude
 * each other. FileWriter gathers small texts in front of an OutputFile and must be flushed before
 * the commit.
 */
#include "stream/output_file.h"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "stream/output_registry.h"
#include "system/path.h"

namespace arcela_core::stream {

namespace output_registry {

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: a thread may stop the run at its very end
  return *instance;
}

std::uint64_t add_pending(Pending entry) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::uint64_t id = r.next++;
  r.pending.emplace(id, std::move(entry));
  return id;
}

void drop_pending(std::uint64_t id) {
  // 0 stands for no entry: a device, or an output already committed, dropped or moved from.
  if (id == 0) return;
  Registry& r = registry();
  // commit_together gets here through discard and settle with this mutex already held, so it must
  // be one that the same thread can lock again.
  std::lock_guard lock(r.mutex);
  r.pending.erase(id);
}

}  // namespace output_registry

using namespace output_registry;

Error output_error(const std::filesystem::path& path, const Error& cause) {
  return cause.about(fmt::format("Schrijven naar '{}' mislukt", system::path_text(path)));
}

Status write_output(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  if (auto written = write_all(fd, bytes); !written) return fail(output_error(path, written.error()));
  return {};
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::move(other.fd_)),
      name_(std::move(other.name_)),
      temp_name_(std::move(other.temp_name_)),
      path_(std::move(other.path_)),
      mode_(other.mode_),
      kind_(other.kind_),
      pending_(other.pending_),
      aside_(std::move(other.aside_)),
      aside_linked_(other.aside_linked_),
      replaced_(std::move(other.replaced_)) {
  // A moved-from string may still hold text, so the names are cleared and the entry number zeroed;
  // otherwise the other's discard would remove the temporary file and the entry that now belong
  // here.
  other.temp_name_.clear();
  other.pending_ = 0;
  other.aside_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // Runs first, while folder_ and temp_name_ still tell which temporary file to remove.
    discard();
    folder_ = std::move(other.folder_);
    fd_ = std::move(other.fd_);
    name_ = std::move(other.name_);
    temp_name_ = std::move(other.temp_name_);
    path_ = std::move(other.path_);
    mode_ = other.mode_;
    kind_ = other.kind_;
    pending_ = other.pending_;
    aside_ = std::move(other.aside_);
    aside_linked_ = other.aside_linked_;
    replaced_ = std::move(other.replaced_);
    other.temp_name_.clear();
    other.pending_ = 0;
    other.aside_.clear();
  }
  return *this;
}

OutputFile::~OutputFile() { discard(); }

Status OutputFile::write(std::span<const std::uint8_t> bytes) { return write_output(fd_.get(), bytes, path_); }

void let_go(std::vector<UniqueFd> holds) {
  std::vector<std::thread> threads;
  // Written as i + 1 so that an empty list does not wrap around; three holds start two threads,
  // and one hold starts none.
  for (std::size_t i = 0; i + 1 < holds.size(); ++i) {
    try {
      threads.emplace_back([held = std::move(holds[i])]() mutable { held = UniqueFd(); });
    } catch (const std::system_error&) {
      holds[i] = UniqueFd();  // no thread to be had: here, then
    }
  }
  holds.clear();  // the last on this thread
  for (std::thread& thread : threads) thread.join();
}

Status OutputFile::commit(bool durable) {
  // The span needs an array of pointers, and self serves as an array of one.
  OutputFile* self = this;
  return commit_together(std::span<OutputFile* const>(&self, 1), durable);
}

// Under the registry's lock throughout: an interruption comes before the
// group or after it, never between its outputs.
Status commit_together(std::span<OutputFile* const> outputs, bool durable) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto drop_all = [&] {
    for (OutputFile* out : outputs) out->discard();
  };
  for (OutputFile* out : outputs) {
    if (out->kind_ == OutputFile::Kind::device) continue;
    // Checked for the whole group before any file is touched. An output without an entry was
    // already committed, dropped or moved from, and has nothing left to put in place.
    if (r.abandoned || !out->pending_) {
      Error stopped("Onderbroken");
      drop_all();
      return fail(output_error(out->path_, stopped));
    }
  }
  // A separate pass, so that a failure here finds every final name still untouched and dropping
  // the outputs is enough.
  for (OutputFile* out : outputs) {
    if (out->kind_ == OutputFile::Kind::device) continue;
    if (auto readied = out->ready(durable); !readied) {
      Error cause = readied.error();
      drop_all();
      return fail(output_error(out->path_, cause));
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i]->kind_ == OutputFile::Kind::device) continue;
    if (auto placed = outputs[i]->place(); !placed) {
      // When the third output fails, i is 2 and outputs 1 and 0 are put back in that order. The
      // failed one is not among them, as place undoes its own work. drop_all must come after,
      // because put_back may return a file to its temporary name, which discard then removes.
      Error cause = placed.error();
      // Last placed, first put back: each name holds its old file again.
      for (std::size_t j = i; j-- > 0;)
        if (outputs[j]->kind_ != OutputFile::Kind::device) outputs[j]->put_back();
      drop_all();
      return fail(output_error(outputs[i]->path_, cause));
    }
  }
  // All are in place; a device written in place is done with its close.
  Status first_error;
  for (OutputFile* out : outputs) {
    Status settled = out->kind_ == OutputFile::Kind::device ? out->fd_.close() : out->settle(durable);
    // Nothing is undone from here on: the loop goes on to settle the rest, and the first failure
    // is the one returned. A Status tests true while it holds no error.
    if (!settled && first_error) first_error = fail(output_error(out->path_, settled.error()));
  }
  return first_error;
}

std::vector<std::filesystem::path> abandon_outputs() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Set under the lock that commits hold, so a commit that gets the lock later sees it and fails
  // with "Onderbroken".
  r.abandoned = true;
  std::vector<std::filesystem::path> paths;
  for (const auto& [id, entry] : r.pending) {
    remove_temporary(entry);
    paths.push_back(entry.path);
  }
  // The outputs still hold their entry numbers; dropping one later finds nothing to erase.
  r.pending.clear();
  return paths;
}

FileWriter::FileWriter(OutputFile& file, std::size_t buffer_size) : file_(file), capacity_(buffer_size) {
  buffer_.reserve(buffer_size);
}

Status FileWriter::write(std::string_view text) {
  // With a capacity of 8192 and 8000 bytes waiting, a text of 300 flushes first and is then
  // buffered, while one of 9000 flushes and goes straight to the file. Flushing first keeps the
  // bytes in order.
  if (buffer_.size() + text.size() > capacity_) {
    TRY(flush());
    if (text.size() >= capacity_) return file_.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  buffer_.append(text);
  return {};
}

Status FileWriter::flush() {
  if (buffer_.empty()) return {};
  auto status = file_.write({reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size()});
  // Emptied after a failure too, so a second flush does not write the same bytes again and returns
  // success; the caller must heed the first error.
  buffer_.clear();
  return status;
}

}  // namespace arcela_core::stream
