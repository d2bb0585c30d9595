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
  if (id == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.pending.erase(id);
}

}  // namespace output_registry

using namespace output_registry;

Error output_error(const std::filesystem::path& path, const Error& cause) {
  return cause.about(fmt::format("Schrijven naar '{}' mislukt", system::path_text(path)));
}

Result<OutputFile> OutputFile::create(const std::filesystem::path& path, unsigned mode) {
  auto made = create_here(path, mode);
  if (!made) return fail(output_error(path, made.error()));
  return made;
}

Result<OutputFile> OutputFile::create_named(const std::filesystem::path& path, unsigned mode) {
  auto made = create_named_here(path, mode);
  if (!made) return fail(output_error(path, made.error()));
  return made;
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
      pending_(other.pending_) {
  other.temp_name_.clear();
  other.pending_ = 0;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    fd_ = std::move(other.fd_);
    name_ = std::move(other.name_);
    temp_name_ = std::move(other.temp_name_);
    path_ = std::move(other.path_);
    mode_ = other.mode_;
    kind_ = other.kind_;
    pending_ = other.pending_;
    other.temp_name_.clear();
    other.pending_ = 0;
  }
  return *this;
}

OutputFile::~OutputFile() { discard(); }

Status OutputFile::write(std::span<const std::uint8_t> bytes) { return write_output(fd_.get(), bytes, path_); }

void let_go(std::vector<UniqueFd> holds) {
  std::vector<std::thread> threads;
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

CommitGroup::CommitGroup() : lock_(registry().mutex) {}
CommitGroup::~CommitGroup() = default;

std::vector<std::filesystem::path> abandon_outputs() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.abandoned = true;
  std::vector<std::filesystem::path> paths;
  for (const auto& [id, entry] : r.pending) {
    remove_temporary(entry);
    paths.push_back(entry.path);
  }
  r.pending.clear();
  return paths;
}

FileWriter::FileWriter(OutputFile& file, std::size_t buffer_size) : file_(file), capacity_(buffer_size) {
  buffer_.reserve(buffer_size);
}

Status FileWriter::write(std::string_view text) {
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
  buffer_.clear();
  return status;
}

}  // namespace arcela_core::stream
