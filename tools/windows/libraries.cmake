# The libraries of the Windows build, under the names the Linux build finds
# them by: the static libraries tools/windows/deps.sh built into
# ARCELA_WINDOWS_PREFIX, and zlib of mingw-w64. Everything links statically,
# so no DLL has to travel beside the program.
set(ARCELA_WINDOWS_PREFIX "$ENV{ARCELA_WINDOWS_PREFIX}" CACHE PATH "Where tools/windows/deps.sh installed the libraries")
if(NOT ARCELA_WINDOWS_PREFIX)
  message(FATAL_ERROR "ARCELA_WINDOWS_PREFIX is not set: configure through tools/windows/build.sh")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${ARCELA_WINDOWS_PREFIX})
# pkg-config reads the prefix's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} ${ARCELA_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)

find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# A static OpenSSL calls into the system's sockets and certificate store.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt advapi32 user32)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED CONFIG)
# curl speaks TLS through Schannel.
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt secur32 wldap32 advapi32)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(LIBDEFLATE_LIBRARY NAMES libdeflate.a REQUIRED)
add_library(PkgConfig::LIBDEFLATE STATIC IMPORTED)
set_target_properties(PkgConfig::LIBDEFLATE PROPERTIES IMPORTED_LOCATION ${LIBDEFLATE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LIBDEFLATE_INCLUDE_DIR} INTERFACE_COMPILE_DEFINITIONS LIBDEFLATE_STATIC)

find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
find_library(UTF8PROC_LIBRARY NAMES libutf8proc.a REQUIRED)
add_library(PkgConfig::UTF8PROC STATIC IMPORTED)
set_target_properties(PkgConfig::UTF8PROC PROPERTIES IMPORTED_LOCATION ${UTF8PROC_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${UTF8PROC_INCLUDE_DIR} INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)

# The two header-only libraries come as headers alone.
find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CLI11_INCLUDE_DIR})
find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${NLOHMANN_JSON_INCLUDE_DIR})

# localtime_r and gmtime_r, as the Linux build has them.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
