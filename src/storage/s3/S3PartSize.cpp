/*
 * Chooses multipart upload part sizes, either from a source size or from a part number.
 */
#include "storage/s3/S3PartSize.h"

#include <algorithm>

namespace vandrel::S3PartSize {

std::int64_t PartCount(std::int64_t size, std::int64_t partSize) {
  // partSize must be positive. 10 MiB in 5 MiB parts gives 2 parts; one byte more gives 3.
  return size <= 0 ? 1 : (size + partSize - 1) / partSize;
}

std::int64_t ForUpload(std::int64_t size, std::int64_t configured, std::int64_t maxParts) {
  const std::int64_t base = std::max(MinimumPartSize, configured);
  if (size < 0 || maxParts < 1) return base;
  // PartCount(size, p) <= maxParts  <=>  p >= size / maxParts, rounded up
  const std::int64_t least = std::max<std::int64_t>(1, (size + maxParts - 1) / maxParts);
  // For 100 GiB in 10 000 parts, least is 10737419 bytes, which rounds up to 11 MiB.
  const std::int64_t rounded = (least + MiB - 1) / MiB * MiB;
  return std::max(base, rounded);
}

std::int64_t ForPart(std::int64_t initial, std::int64_t partNumber, std::int64_t maxParts) {
  const std::int64_t step = std::max<std::int64_t>(1, maxParts / 10);
  // With 10 000 parts the step is 1000: parts 1 to 1000 keep the initial size, and part 2500 gets
  // four times it.
  const std::int64_t doublings = std::min<std::int64_t>((std::max<std::int64_t>(partNumber, 1) - 1) / step, 20);
  const std::int64_t largest = std::max<std::int64_t>(initial, 5 * 1024 * MiB);  // the service's limit
  return std::min(initial << doublings, largest);
}

}  // namespace vandrel::S3PartSize

