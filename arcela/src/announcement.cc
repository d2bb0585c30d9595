#include "announcement.h"

// Not built yet: answers with plain errors until its issue lands.
namespace arcela::announcement {

Announcement Announcement::new_(std::string base_name, std::string time, std::string version) {
  Announcement a;
  a.BASE_NAME = std::move(base_name);
  a.TIME = std::move(time);
  a.VERSION = std::move(version);
  return a;
}
std::string Announcement::default_platform() { return "Unknown"; }
Result<Announcement> Announcement::read(const std::filesystem::path&) {
  return arcela_core::fail("announcements are not available yet");
}
Status Announcement::write(const std::filesystem::path&) const {
  return arcela_core::fail("announcements are not available yet");
}
std::string Announcement::compact() const { return {}; }
void Announcement::encode_key(std::span<const std::uint8_t> bytes) { KEY = arcela_core::hex_encode(bytes); }
Result<Bytes> Announcement::decode_key() const { return arcela_core::hex_decode(KEY); }
Result<Bytes> Announcement::encrypt_and_set_key(EVP_PKEY*, std::span<const std::uint8_t>) {
  return arcela_core::fail("announcements are not available yet");
}
Result<Bytes> Announcement::decrypt_key(EVP_PKEY*) const {
  return arcela_core::fail("announcements are not available yet");
}
std::string Announcement::get_file_name(const std::string& extension) const { return BASE_NAME + "." + extension; }
std::filesystem::path Announcement::get_file(const std::string& extension) const { return get_file_name(extension); }

}  // namespace arcela::announcement
