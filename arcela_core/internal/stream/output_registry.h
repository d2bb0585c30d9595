// The outputs in flight, shared by the output file's two sides: so that an
// interruption can say which they are and remove their temporary names.
// Commits hold the lock, so that an interruption never comes between the
// outputs of commit_together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace arcela_core::stream::output_registry {

struct Pending {
  int folder = -1;        // where the temporary name is, on POSIX
  std::string temp_name;  // empty: unnamed, nothing to remove
  std::filesystem::path path;
};

struct Registry {
  std::recursive_mutex mutex;
  std::map<std::uint64_t, Pending> pending;  // by creation
  std::uint64_t next = 1;
  bool abandoned = false;
};

Registry& registry();
std::uint64_t add_pending(Pending entry);
void drop_pending(std::uint64_t id);
/// Removes the temporary name of an output in flight (each side has its own).
void remove_temporary(const Pending& entry);

}  // namespace arcela_core::stream::output_registry
