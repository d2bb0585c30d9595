// Feeds a reader into a running digest in 64 KiB blocks: the loop shared by
// the MD5 checksum and the signature computations.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include <openssl/evp.h>

#include "base/error.h"
#include "stream/file.h"

namespace arcela_core::crypto::consume {

inline constexpr std::size_t kBlockSize = 65536;

/// Feeds every byte of `reader` to `consumer`, block by block, until the
/// reader reports 0. Returns the first read or consumer error.
Status consume_reader(stream::Reader& reader, const std::function<Status(std::span<const std::uint8_t>)>& consumer);

/// The digest member: feeds `reader` into a digest context that the caller
/// owns and finishes (an MD5 context, or a signing or verifying context).
Status consume_reader(stream::Reader& reader, EVP_MD_CTX* context);

}  // namespace arcela_core::crypto::consume
