// The chunked-upload driver against a fake service session: how it cuts the source, when it
// aborts instead of finishing, and how it goes on from the offset the service confirms.

#include "storage/ChunkedUpload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "storage/StormcaskError.h"
#include "support/TestStreams.h"

namespace vandrel {
namespace {

// Builds lowercase text in which neighbouring offsets hold different letters, so a chunk taken
// from the wrong offset does not compare equal to the expected content.
std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}

using test::OneWayStream;

// Drains a stream until Read returns 0. The 3-byte block makes PutChunk read each chunk in several
// calls.
std::string ReadAll(Stream& stream) {
  std::string text;
  char block[3];  // small blocks: many reads, many progress reports
  for (std::size_t got; (got = stream.Read(block, sizeof block)) > 0;) text.append(block, got);
  return text;
}

// A service that keeps the bytes it confirmed and insists on receiving them in order.
class FakeSession : public ChunkedUploadSession {
 public:
  // Fixed(4) by default, so the 10-byte sources below go out as 4, 4 and 2 bytes.
  ChunkSizeRule rule = ChunkSizeRule::Fixed(4);
  bool resumable = false;
  std::string held;                   // what the service holds; set before Begin for a session taken up
  // Every ChunkPlace handed to PutChunk, in call order, including puts that then throw.
  std::vector<ChunkPlace> puts;
  std::vector<std::string> events;    // "begin", "put", "finish", "abort"
  // Stays -1 until Finish succeeds, so -1 means the upload was never committed.
  std::int64_t finishedTotal = -1;

  // Faults, by the number of the put (from 0).
  int failAt = -1;                            // the service refuses the chunk
  int confirmPartAt = -1;                     // the service keeps only `keep` bytes of it ...
  int dropAt = -1;                            // ... or keeps them and loses the connection
  std::int64_t keep = 0;
  // Returned as it is instead of the real confirmed offset, and without adding the body to held,
  // so the test can see how the driver treats an impossible confirmation.
  std::optional<std::int64_t> answerOnce;     // the next put answers this offset
  std::function<void(int put)> duringPut;     // changes the source while a chunk is sent
  bool failBegin = false, failFinish = false, failAbort = false;

  ChunkSizeRule ChunkSizes() const override { return rule; }
  // Ignores the size it is given and reports the bytes already held as the offset to go on from; a
  // session taken up with 5 held bytes resumes at 5.
  std::int64_t Begin(std::int64_t) override {
    events.push_back("begin");
    if (failBegin) throw EStormcaskError("begin refused", 11);
    return static_cast<std::int64_t>(held.size());
  }
  // First checks that the chunk starts at the end of what is held and reads the unsent bytes once,
  // as a digest would. It then rewinds, sends, applies the configured fault and returns the offset
  // just past what it kept.
  std::int64_t PutChunk(UploadChunk& chunk, const ChunkPlace& place) override {
    const int n = static_cast<int>(puts.size());
    events.push_back("put");
    puts.push_back(place);
    EXPECT_EQ(place.Offset, static_cast<std::int64_t>(held.size())) << "put " << n;
    // A first pass over the bytes, as a digest makes, before the sending pass.
    EXPECT_EQ(static_cast<std::int64_t>(ReadAll(chunk.Unsent()).size()), place.Length);
    // The driver must allow this rewind: the sending pass below starts again from the chunk's
    // first byte.
    chunk.Unsent().SetPosition(0);
    if (duringPut) duringPut(n);
    const std::string body = ReadAll(chunk);
    // The refusal comes after the whole body was read, so the driver sees a fully sent chunk fail.
    if (n == failAt) throw EStormcaskError("chunk refused", 7);
    if (n == dropAt) {
      // Keeps a prefix, as if part of the body reached the service before the drop, then throws a
      // connection loss the driver may resume from.
      held += body.substr(0, keep);
      throw EElHTTPSConnectionShutdownError::ConnectionLost(104);
    }
    EXPECT_EQ(static_cast<std::int64_t>(body.size()), place.Length);
    if (answerOnce) {
      const auto answer = *answerOnce;
      answerOnce.reset();
      return answer;
    }
    // With confirmPartAt, only keep bytes are confirmed. For example, put 1 at offset 4 with keep
    // 1 returns 5, and the driver must send again from 5.
    const std::string kept = n == confirmPartAt ? body.substr(0, keep) : body;
    held += kept;
    return place.Offset + static_cast<std::int64_t>(kept.size());
  }
  void Finish(std::int64_t total) override {
    events.push_back("finish");
    if (failFinish) throw EStormcaskError("commit refused", 9);
    finishedTotal = total;
  }
  void Abort() override {
    events.push_back("abort");
    if (failAbort) throw EStormcaskError("abort refused", 13);
  }
  bool CanResume() const override { return resumable; }
  // Always the held size, so after a drop the driver learns from the service where to go on.
  std::int64_t Confirmed() override { return static_cast<std::int64_t>(held.size()); }

  std::vector<std::int64_t> Lengths() const {
    std::vector<std::int64_t> lengths;
    for (const auto& p : puts) lengths.push_back(p.Length);
    return lengths;
  }
};

// The total and current values of one progress report.
struct Report {
  std::int64_t total, current;
};

// Fixed(preferred, alignment, maximum) rounds preferred down to a multiple of alignment, raises it
// to one alignment when smaller, and caps it at a non-zero maximum. It ignores index and total;
// for example, 1000000 with 327680 gives three alignments, 983040.
TEST(ChunkSizeRule, FixedSizesAreAlignedAndCapped) {
  const struct {
    std::int64_t preferred, alignment, maximum, expected;
  } cases[] = {
      {4, 1, 0, 4},
      {1000000, 327680, 62914560, 983040},  // rounded down to whole alignments
      {100000, 327680, 62914560, 327680},   // never below one alignment
      {100000000, 327680, 62914560, 62914560},
      {10 * 262144 + 5, 262144, 0, 10 * 262144},
  };
  for (const auto& c : cases) {
    const auto rule = ChunkSizeRule::Fixed(c.preferred, c.alignment, c.maximum);
    EXPECT_EQ(rule.For(0, -1), c.expected) << c.preferred;
    EXPECT_EQ(rule.For(7, 1 << 30), c.expected) << c.preferred;
  }
  // A first size and a function: index 0 gives the first size (4), and index 2 gives 5 << 2 = 20
  // from the function.
  ChunkSizeRule growing{4, [](std::int64_t index, std::int64_t) { return std::int64_t(5) << index; }};
  EXPECT_EQ(growing.For(0, -1), 4);
  EXPECT_EQ(growing.For(2, -1), 20);
}

TEST(ChunkedUpload, CutsTheSourceIntoRuleSizedChunksInOrder) {
  // Index k is 1 << k bytes, so 10 bytes go as 1, 2 and 4, then the remaining 3.
  const auto doubling = ChunkSizeRule{1, [](std::int64_t index, std::int64_t) { return std::int64_t(1) << index; }};
  const struct {
    const char* name;
    std::size_t size;
    bool seekable;
    ChunkSizeRule rule;
    std::vector<std::int64_t> lengths;
  } cases[] = {
      {"rest in a short last chunk", 10, true, ChunkSizeRule::Fixed(4), {4, 4, 2}},
      {"no empty chunk after a whole multiple", 8, true, ChunkSizeRule::Fixed(4), {4, 4}},
      {"empty source is one empty chunk", 0, true, ChunkSizeRule::Fixed(4), {0}},
      {"aligned down", 20, true, ChunkSizeRule::Fixed(10, 4), {8, 8, 4}},
      {"growing sizes", 10, true, doubling, {1, 2, 4, 3}},
      {"pipe: rest in a short last chunk", 10, false, ChunkSizeRule::Fixed(4), {4, 4, 2}},
      {"pipe: no empty chunk after a whole multiple", 8, false, ChunkSizeRule::Fixed(4), {4, 4}},
      {"pipe: empty source is one empty chunk", 0, false, ChunkSizeRule::Fixed(4), {0}},
      {"pipe: growing sizes", 10, false, doubling, {1, 2, 4, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = Pattern(c.size);
    MemoryStream memory("skip" + content);
    memory.SetPosition(4);  // the content starts at the source's position
    // The pipe can neither seek nor report its size, so the driver learns where it ends only from
    // a short read.
    OneWayStream pipe(content);
    Stream& source = c.seekable ? static_cast<Stream&>(memory) : pipe;
    FakeSession session;
    session.rule = c.rule;
    std::vector<Report> reports;
    // The third argument is the cancel flag, left untouched here.
    const auto sent = RunChunkedUpload(session, source, [&](std::int64_t total, std::int64_t current, bool&) {
      reports.push_back({total, current});
    });

    EXPECT_EQ(sent, std::int64_t(c.size));
    EXPECT_EQ(session.Lengths(), c.lengths);
    EXPECT_EQ(session.held, content);
    EXPECT_EQ(session.finishedTotal, std::int64_t(c.size));
    EXPECT_EQ(session.events.front(), "begin");
    EXPECT_EQ(session.events.back(), "finish");
    for (std::size_t i = 0; i < session.puts.size(); ++i) {
      const auto& place = session.puts[i];
      EXPECT_EQ(place.Index, std::int64_t(i));
      const bool last = i + 1 == session.puts.size();
      // A pipe shows its end only by a short read: a full last chunk is not known to be last.
      const bool known = c.seekable || place.Length < c.rule.For(place.Index, -1);
      EXPECT_EQ(place.Last, last && known) << i;
      EXPECT_EQ(place.Total, known ? std::int64_t(c.size) : -1) << i;
    }
    // Progress counts the sending once, never backwards, and ends with the whole.
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].current, reports[i - 1].current);
    EXPECT_EQ(reports.back().total, std::int64_t(c.size));
    EXPECT_EQ(reports.back().current, std::int64_t(c.size));
  }
}

// Every failure after Begin ends in exactly one Abort and no Finish, and the caller hears the
// first error, not the abort's. A Begin that throws is followed by nothing.
TEST(ChunkedUpload, AbortsInsteadOfFinishingOnEveryFailure) {
  const std::string content = Pattern(10);
  const struct {
    const char* name;
    std::function<void(FakeSession&, MemoryStream&, bool& cancel)> arrange;
    int code;                 // of the error the caller hears
    const char* message;      // a part of its text
    std::vector<std::string> events;
  } cases[] = {
      {"a refused chunk", [](FakeSession& s, MemoryStream&, bool&) { s.failAt = 1; }, 7, "chunk refused",
       {"begin", "put", "put", "abort"}},
      {"a refused commit", [](FakeSession& s, MemoryStream&, bool&) { s.failFinish = true; }, 9, "commit refused",
       {"begin", "put", "put", "put", "finish", "abort"}},
      {"a cancel", [](FakeSession& s, MemoryStream&, bool& cancel) {
         // cancelWanted turns true while put 1 is sent; the progress callback passes it on, so no
         // third put follows.
         s.duringPut = [&cancel](int put) { cancel = put == 1; };
       }, 129042, "Operation interrupted by user", {"begin", "put", "put", "abort"}},
      {"a source that grew", [](FakeSession& s, MemoryStream& source, bool&) {
         s.duringPut = [&source](int put) {
           // Put 2 is the last of 4, 4 and 2 bytes; the source then no longer has the size it had,
           // so the driver aborts instead of finishing.
           if (put == 2) source.SetSize(source.Size() + 1);
         };
       }, 0, "Stream object is bad", {"begin", "put", "put", "put", "abort"}},
      {"a source that shrank", [](FakeSession& s, MemoryStream& source, bool&) {
         s.duringPut = [&source](int put) {
           // Shrinking to 6 bytes while put 1 reads bytes 4 to 7 leaves the chunk short, and the
           // driver aborts after that put.
           if (put == 1) source.SetSize(6);
         };
       }, 0, "Stream object is bad", {"begin", "put", "put", "abort"}},
      {"an abort that fails too", [](FakeSession& s, MemoryStream&, bool&) {
         // The abort's own error is swallowed: the caller still hears the refused chunk's code 7.
         s.failAt = 0;
         s.failAbort = true;
       }, 7, "chunk refused", {"begin", "put", "abort"}},
      {"a session that never opened", [](FakeSession& s, MemoryStream&, bool&) { s.failBegin = true; }, 11,
       "begin refused", {"begin"}},
      {"a confirmation past the chunk", [](FakeSession& s, MemoryStream&, bool&) { s.answerOnce = 5; }, 0,
       "Internal error", {"begin", "put", "abort"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream source(content);
    FakeSession session;
    bool cancelWanted = false;
    c.arrange(session, source, cancelWanted);
    try {
      // The callback copies cancelWanted into cancel at every report, which is how a duringPut
      // hook reaches the driver.
      RunChunkedUpload(session, source, [&](std::int64_t, std::int64_t, bool& cancel) { cancel = cancelWanted; });
      ADD_FAILURE() << "no error";
    } catch (const EStormcaskError& error) {
      EXPECT_EQ(error.ErrorCode(), c.code);
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(session.events, c.events);
    EXPECT_EQ(session.finishedTotal, -1);
  }
}

// cancel turns true only in reports that come after Finish has set finishedTotal, yet the upload
// still returns all 10 bytes.
TEST(ChunkedUpload, ACancelAfterTheCommitChangesNothing) {
  // The object is stored by then: calling the upload stopped would tell the user the wrong thing.
  MemoryStream source(Pattern(10));
  FakeSession session;
  std::int64_t last = -1;
  EXPECT_EQ(RunChunkedUpload(session, source,
                             [&](std::int64_t, std::int64_t current, bool& cancel) {
                               last = current;
                               cancel = session.finishedTotal >= 0;
                             }),
            10);
  EXPECT_EQ(last, 10);
  EXPECT_EQ(session.events.back(), "finish");
}

// A resumable session goes on from the offset the service holds. After put 1 keeps 1 byte, a
// seekable source is cut afresh from 5 (5 to 8, then 9). A pipe first sends the 3 buffered bytes
// from 5, then goes on at 8. A taken-up pipe reads past the 5 held bytes without sending them.
TEST(ChunkedUpload, ResumesFromTheOffsetTheServiceConfirms) {
  const std::string content = Pattern(10);
  const struct {
    const char* name;
    bool seekable;
    std::function<void(FakeSession&)> arrange;
    std::vector<std::int64_t> offsets;  // of the chunks put
  } cases[] = {
      {"part of a chunk confirmed", true, [](FakeSession& s) { s.confirmPartAt = 1, s.keep = 1; }, {0, 4, 5, 9}},
      {"pipe: part of a chunk confirmed", false, [](FakeSession& s) { s.confirmPartAt = 1, s.keep = 1; },
       {0, 4, 5, 8}},
      {"connection lost mid-chunk", true, [](FakeSession& s) { s.dropAt = 0, s.keep = 3; }, {0, 3, 7}},
      {"pipe: connection lost mid-chunk", false, [](FakeSession& s) { s.dropAt = 0, s.keep = 3; }, {0, 3, 4, 8}},
      {"session taken up", true, [](FakeSession& s) { s.held = Pattern(10).substr(0, 5); }, {5, 9}},
      {"pipe: session taken up", false, [](FakeSession& s) { s.held = Pattern(10).substr(0, 5); }, {5, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream memory(content);
    OneWayStream pipe(content);
    FakeSession session;
    session.resumable = true;
    c.arrange(session);
    // nullptr as the progress callback: the driver also runs without one.
    EXPECT_EQ(RunChunkedUpload(session, c.seekable ? static_cast<Stream&>(memory) : pipe, nullptr), 10);
    EXPECT_EQ(session.held, content);  // every byte once, in order
    std::vector<std::int64_t> offsets;
    for (const auto& p : session.puts) offsets.push_back(p.Offset);
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(session.events.back(), "finish");
    EXPECT_EQ(session.finishedTotal, 10);
  }
}

// A dropped put is final when the session cannot resume, or when Confirmed shows nothing gained
// past the put's offset. The driver then aborts and passes on the connection error.
TEST(ChunkedUpload, ALostConnectionThatGainedNothingIsFinal) {
  const struct {
    const char* name;
    bool resumable;
    std::int64_t keep;
  } cases[] = {{"session that cannot resume", false, 3}, {"nothing confirmed", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream source(Pattern(10));
    FakeSession session;
    session.resumable = c.resumable;
    // With keep 0 the service still holds 0 bytes after the drop, the very offset put 0 started
    // from.
    session.dropAt = 0;
    session.keep = c.keep;
    EXPECT_THROW(RunChunkedUpload(session, source, nullptr), EElHTTPSConnectionShutdownError);
    EXPECT_EQ(session.events, (std::vector<std::string>{"begin", "put", "abort"}));
  }
}

}  // namespace
}  // namespace vandrel
