// On Windows libcurl is linked into the program (no DLL beside it) and talks
// TLS through Schannel: the system's own stack and certificate store.
#include "curl_library.h"

namespace arcela::api {

namespace {

arcela_core::Result<CurlLibrary> load() {
  CurlLibrary lib{&::curl_global_init,   &::curl_easy_init,     &::curl_easy_setopt,   &::curl_easy_perform,
                  &::curl_easy_getinfo,  &::curl_easy_cleanup,  &::curl_easy_strerror, &::curl_slist_append,
                  &::curl_slist_free_all, &::curl_url,           &::curl_url_set,       &::curl_url_get,
                  &::curl_url_cleanup,   &::curl_url_strerror,  &::curl_free};
  if (CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return arcela_core::fail(lib.easy_strerror(code));
  return lib;
}

}  // namespace

arcela_core::Result<const CurlLibrary*> curl_library() {
  static const arcela_core::Result<CurlLibrary> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace arcela::api
