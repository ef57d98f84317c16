#pragma once
// How a multipart upload cuts its source into parts.
//
// The service takes at most 10 000 parts of at least 5 MiB (except the last) per upload. A
// source of known size n cut into parts of p bytes takes PartCount(n, p) parts, n / p rounded up:
// a whole multiple of the part size ends with a full part, never with an empty one. Only an empty
// source is sent as one empty part.

#include <cstdint>

namespace vandrel::S3PartSize {

inline constexpr std::int64_t MiB = 1024 * 1024;
inline constexpr std::int64_t MinimumPartSize = 5 * MiB;  // 5242880
inline constexpr std::int64_t MaximumPartCount = 10000;

// The number of parts of a source of `size` bytes (>= 0) in parts of `partSize` bytes.
std::int64_t PartCount(std::int64_t size, std::int64_t partSize);

// The part size for a source of `size` bytes (-1: unknown): the larger of the configured size
// (never below 5 MiB) and the smallest multiple of 1 MiB that keeps the source within
// `maxParts` parts. For an unknown size, the configured size (see ForPart).
std::int64_t ForUpload(std::int64_t size, std::int64_t configured, std::int64_t maxParts = MaximumPartCount);

// The size of part `partNumber` (from 1) of a source of unknown size that started with
// `initial`: the size doubles after every tenth of `maxParts` parts, so that 10 000 parts
// starting at 5 MiB reach about 5 TiB; no part grows past 5 GiB.
std::int64_t ForPart(std::int64_t initial, std::int64_t partNumber, std::int64_t maxParts = MaximumPartCount);

}  // namespace vandrel::S3PartSize
