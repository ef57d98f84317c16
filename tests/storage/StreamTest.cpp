// Streams: positions, windows, copies and 64-bit files.

#include <gtest/gtest.h>

#include "storage/Stream.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

// Writing "there!" at position 6 (11 minus 5) replaces "world" and grows the stream by one byte.
// Seeking past the end is allowed and Read there returns 0, while ReadBuffer throws when it cannot
// fill the buffer; a position before the start is refused.
TEST(StreamTest, MemoryStreamReadWriteSeek) {
  MemoryStream stream;
  stream.WriteString("hello world");
  EXPECT_EQ(stream.Position(), 11);
  stream.Seek(-5, SeekOrigin::End);
  stream.WriteString("there!");  // overwrites and grows
  EXPECT_EQ(stream.ToString(), "hello there!");
  stream.SetPosition(0);
  char buffer[5];
  stream.ReadBuffer(buffer, 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  stream.Seek(20, SeekOrigin::Begin);
  EXPECT_EQ(stream.Read(buffer, 5), 0u);
  EXPECT_THROW(stream.ReadBuffer(buffer, 1), EStreamError);
  EXPECT_THROW(stream.Seek(-1, SeekOrigin::Begin), EStreamError);
}

// A window of 4 bytes from offset 3 of "0123456789" reads as "3456", and End minus 1 is window
// position 3, the '6'. A 2-byte write at position 3 would end at 5, past the window's 4, so it
// throws and the inner stream is left unchanged.
TEST(StreamTest, RangeStreamIsAWindow) {
  MemoryStream inner("0123456789");
  RangeStream window(inner, 3, 4);
  EXPECT_EQ(window.Size(), 4);
  MemoryStream out;
  EXPECT_EQ(out.CopyFrom(window), 4);
  EXPECT_EQ(out.ToString(), "3456");
  window.Seek(-1, SeekOrigin::End);
  char c = 0;
  EXPECT_EQ(window.Read(&c, 1), 1u);
  EXPECT_EQ(c, '6');
  EXPECT_EQ(window.Read(&c, 1), 0u);
  window.SetPosition(3);
  EXPECT_THROW(window.WriteString("xy"), EStreamError);  // would pass the window's end
  EXPECT_EQ(inner.ToString(), "0123456789");
}

// Copying 70000 bytes in 32768-byte chunks reports cumulative written counts 32768, 65536 and
// 70000, and leaves the source at 70000, so asking for 40000 more throws. Reading through a
// ProgressStream reports the position before each read: 0, 65536, then 100000 for the read that
// finds the end.
TEST(StreamTest, CopyFromWithCountAndProgress) {
  MemoryStream source(std::string(100000, 'z'));
  MemoryStream target;
  std::vector<std::int64_t> reads, writes;
  ProgressStream counting(target, [&](std::int64_t done) { reads.push_back(done); },
                          [&](std::int64_t done) { writes.push_back(done); });
  EXPECT_EQ(counting.CopyFrom(source, 70000, 32768), 70000);
  EXPECT_EQ(writes, (std::vector<std::int64_t>{32768, 65536, 70000}));
  EXPECT_TRUE(reads.empty());
  EXPECT_EQ(source.Position(), 70000);
  EXPECT_THROW(target.CopyFrom(source, 40000), EStreamError);  // only 30000 left

  source.SetPosition(0);
  ProgressStream reading(source, [&](std::int64_t done) { reads.push_back(done); }, nullptr);
  MemoryStream sink;
  sink.CopyFrom(reading, -1, 65536);
  EXPECT_EQ(reads, (std::vector<std::int64_t>{0, 65536, 100000}));  // before each read, the last one finds the end
}

// The size of 5 GiB plus 3 puts the tail past any 32-bit offset. Opening a missing file for
// reading throws, and cutting the size to 2 moves a higher position down to 2. Reading at the end
// returns 0 without moving, and a read-only stream refuses writes.
TEST(StreamTest, FileStreamModesAndLargeOffsets) {
  test::TempDir folder;
  const auto path = folder / "big.bin";
  EXPECT_THROW(FileStream(path, FileStream::Mode::OpenRead), EStreamError);
  const std::int64_t beyond4G = (5LL << 30) + 3;  // sparse: no data blocks are written
  {
    FileStream file(path, FileStream::Mode::Create);
    file.SetSize(beyond4G);
    file.Seek(-3, SeekOrigin::End);
    file.WriteString("end");
    EXPECT_EQ(file.Size(), beyond4G);
    EXPECT_EQ(file.Position(), beyond4G);
  }
  {
    FileStream file(path, FileStream::Mode::OpenReadWrite);
    file.Seek(-3, SeekOrigin::End);
    char tail[3];
    file.ReadBuffer(tail, 3);
    EXPECT_EQ(std::string(tail, 3), "end");
    EXPECT_EQ(file.Position(), beyond4G);
    file.SetSize(2);
    EXPECT_EQ(file.Position(), 2) << "a cut below the position moves it";
  }
  FileStream reread(path, FileStream::Mode::OpenRead);
  EXPECT_EQ(reread.Size(), 2);
  char head[2];
  reread.ReadBuffer(head, 2);
  EXPECT_EQ(reread.Position(), 2);
  EXPECT_EQ(reread.Read(head, 2), 0u);
  EXPECT_EQ(reread.Position(), 2);
  EXPECT_THROW(reread.WriteString("x"), EStreamError);
}

}  // namespace
}  // namespace vandrel
