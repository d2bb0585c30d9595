#include "cmd/from_announcement.h"
#include "cmd/mod.h"

// Not built yet: answers with a plain error until its issue lands.
namespace arcela::cmd::from_announcement {
arcela_core::Result<announcement::Announcement> FromAnnouncementArgs::run(const Arguments&) const {
  return arcela_core::fail("from-announcement is not available yet");
}
}  // namespace arcela::cmd::from_announcement
