// MD5 (RFC 1321) of many whole messages at once. One MD5 is a chain of
// dependent steps that leaves most of a core idle; here eight messages step
// through the rounds side by side in the lanes of vectors (two SSE2 vectors
// of four on any x86-64), which on a block of small files hashes three to
// four times as fast as one message after the other.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace arcela_core::crypto::checksum {

/// The checksum text of each message (32 lower-case hex digits), in the
/// messages' order. The longest go first, so that the lanes end together;
/// the last one or two messages of a batch finish one lane at a time.
std::vector<std::string> md5_each(std::span<const std::span<const std::uint8_t>> messages);

}  // namespace arcela_core::crypto::checksum
