/*
 * Binds libcurl at run time through dlopen and dlsym and hands out one shared table of its
 * functions. The first call to curl_library runs load, which opens the library, resolves the entry
 * points, initialises libcurl and returns the filled table or an error. Later calls reuse that
 * stored outcome, a failure included.
 */
#include "curl_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace arcela::api {

namespace {

// The name the package's libcurl4 dependency provides (the OpenSSL build).
constexpr const char* kLibrary = "libcurl.so.4";

template <typename F>
bool find(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  // Keeps the first absent name only, so the lookups can all run and one check after them
  // suffices.
  if (!out && missing.empty()) missing = name;
  return out != nullptr;
}

arcela_core::Result<CurlLibrary> load() {
  void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return arcela_core::fail(fmt::format("libcurl could not be loaded: {}", why ? why : kLibrary));
  }
  // The library stays loaded for the rest of the run.
  CurlLibrary lib{};
  std::string missing;
  find(handle, "curl_global_init", lib.global_init, missing);
  find(handle, "curl_easy_init", lib.easy_init, missing);
  find(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  find(handle, "curl_easy_perform", lib.easy_perform, missing);
  find(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  find(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  find(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  find(handle, "curl_slist_append", lib.slist_append, missing);
  find(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  find(handle, "curl_url", lib.url, missing);
  find(handle, "curl_url_set", lib.url_set, missing);
  find(handle, "curl_url_get", lib.url_get, missing);
  find(handle, "curl_url_cleanup", lib.url_cleanup, missing);
  find(handle, "curl_url_strerror", lib.url_strerror, missing);
  find(handle, "curl_free", lib.free, missing);
  if (!missing.empty())
    return arcela_core::fail(fmt::format("libcurl could not be loaded: {} lacks {}", kLibrary, missing));
  // Must follow the check for missing names: global_init and easy_strerror are themselves pointers
  // out of the table.
  if (CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return arcela_core::fail(lib.easy_strerror(code));
  return lib;
}

}  // namespace

arcela_core::Result<const CurlLibrary*> curl_library() {
  // A local static is initialised once even when threads arrive together; the pointer returned
  // below refers into it.
  static const arcela_core::Result<CurlLibrary> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace arcela::api
