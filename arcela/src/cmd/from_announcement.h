// from-announcement: check and decrypt the depot object an announcement names.
#pragma once

#include <optional>
#include <string>

#include "announcement.h"
#include "error.h"

namespace arcela::cmd {
struct Arguments;
}

namespace arcela::cmd::from_announcement {

struct FromAnnouncementArgs {
  std::string announcement_file;
  std::optional<std::string> key_file;

  /// Returns the announcement that was read.
  arcela_core::Result<announcement::Announcement> run(const Arguments& args) const;
};

}  // namespace arcela::cmd::from_announcement
