// libcurl, loaded by the first call to the platform rather than at start:
// with the TLS, Kerberos, LDAP and SSH libraries it brings, it maps about
// 3 MiB that no other run uses (a decryption, a fingerprint, -V). The
// Windows build links it instead (curl_library_windows.cc).
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace arcela::api {

/// The libcurl functions the platform client calls.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

/// Loads libcurl and initialises it, once for the process; later calls
/// give the same functions, or the same error
/// ("libcurl could not be loaded: <reason>").
arcela_core::Result<const CurlLibrary*> curl_library();

}  // namespace arcela::api
