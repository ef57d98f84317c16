/*
 * Logs one entry each at debug, warning and error through the storage logger, flushes, and reads
 * back the rotating log's current file. The warning and error must appear with their level column
 * and the default tag, the URL's signature value must be replaced by ***, and the debug entry must
 * be absent. The log folder must lie under the system temporary folder.
 */
#include "storage/StorageLog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "diag/FileLog.h"
#include "diag/ReadFile.h"
#include "diag/RotatingLogSink.h"

namespace vandrel {
namespace {

TEST(StorageLogTest, WarningsReachTheFileLogRedactedAndDebugEntriesDoNot) {
  StorageLog()->debug("storage debug entry");
  StorageLog()->warn("S3 multipart upload {} not aborted: PUT https://b.s3/k?X-Amz-Signature=abcdef failed", "u-1");
  StorageLog()->error("storage error entry");
  ASSERT_TRUE(Log().Flush());

  // A test program's log stays out of the user's data folder.
  const auto temporary = std::filesystem::temp_directory_path().string();
  EXPECT_EQ(Log().Folder().string().rfind(temporary, 0), 0u) << Log().Folder();

  const auto tag = DefaultLogTag();
  // The current file is named from the tag's stem, index 0 and the tag itself.
  const auto file = Log().Folder() / RotatingLogSink::FileName(std::filesystem::path(tag).stem().string(), 0, tag);
  const auto text = test::ReadBytes(file);
  EXPECT_NE(text.find("WARNING   ] S3 multipart upload u-1 not aborted: PUT https://b.s3/k?X-Amz-Signature=*** failed [" +
                      tag + "]"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ERROR     ] storage error entry [" + tag + "]"), std::string::npos) << text;
  EXPECT_EQ(text.find("abcdef"), std::string::npos) << text;
  EXPECT_EQ(text.find("storage debug entry"), std::string::npos) << text;
}

}  // namespace
}  // namespace vandrel
