#pragma once
// Page-blob layout of stored content: the content is followed by 1 to 512 padding bytes so that
// the blob ends on a 512-byte page boundary, and the true length lives in the blob's metadata.
// The padding bytes follow a fixed pattern that other readers of these blobs rely on, so it must
// stay byte for byte as it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

inline constexpr std::int64_t kWinAzurePageSize = 512;
// Size of one page-write request (and of the upload buffer).
inline constexpr std::size_t kWinAzureBlockSize = 262144;

// The physical blob length for `contentSize` bytes of content: always at least one byte more,
// one whole page more when the content already fills its last page (0 -> 512, 1000 -> 1024,
// 1024 -> 1536). An unknown size (-1) stays unknown.
std::int64_t WinAzurePaddedSize(std::int64_t contentSize);

// How many padding bytes follow a last block of `count` bytes (1 to 512).
std::size_t WinAzurePaddingLength(std::size_t count);

// Writes the padding after the first `count` bytes of `block`, which must have room for
// count + WinAzurePaddingLength(count) bytes, and returns the padded length.
std::size_t WinAzurePadBlock(std::uint8_t* block, std::size_t count);

// The true length of a blob's content: the value of its metadata entry `id` (the client's
// ContentLengthMetadataID) among `metadata` ("name=value" lines, the name compared without case)
// when that is a decimal number of at least 0; -1 otherwise. A blob without one (another tool
// wrote it) is its own content: its size is the blob's length and a read takes the whole blob.
// Every size a listing, an information request or a read reports follows from this one rule.
std::int64_t WinAzureStoredLength(const std::vector<std::string>& metadata, std::string_view id);

}  // namespace vandrel
