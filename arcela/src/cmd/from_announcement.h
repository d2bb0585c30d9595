// from-announcement: check and decrypt the depot object an announcement names.
#pragma once

#include <optional>
#include <string>

#include "announcement.h"
#include "cmd/row.h"
#include "base/error.h"

namespace arcela::cmd::from_announcement {

struct FromAnnouncementArgs {
  std::string announcement_file;
  std::optional<std::string> key_file;

  static const Row<FromAnnouncementArgs> row;

  /// Checks the depot object the announcement names against its CHECKSUM,
  /// unwraps its KEY with the notary's private key and decrypts the object
  /// into output folder / BASE_NAME + ".zip". Returns the announcement read.
  /// A BASE_NAME (or, without key_file, a CERTIFICAAT) that is not a plain
  /// file name is refused before any file it names is opened.
  arcela_core::Result<announcement::Announcement> run(const Arguments& args) const;
};

using announcement::is_plain_file_name;

}  // namespace arcela::cmd::from_announcement
