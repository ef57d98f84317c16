#include <gtest/gtest.h>

#include <string>

#include "store/ServiceDescriptor.h"

namespace vandrel {
namespace {

// The codes are what saved connections hold, the captions and words what users read and type:
// none of them may move.
TEST(ServiceDescriptorTest, EveryServiceKeepsItsCodeCaptionWordAndImage) {
  struct Row {
    int code;
    TServiceCode service;
    const char* caption;
    const char* word;
    const char* icon;
    bool containers;
  };
  const Row rows[] = {
      {0, TServiceCode::GoogleDrive, "Google Drive", "gdrive", "googledrivec", false},
      {1, TServiceCode::OneDrive, "One Drive", "onedrive", "onedrive", false},
      {2, TServiceCode::Dropbox, "Dropbox", "dropbox", "dropboxc", false},
      {3, TServiceCode::Azure, "Windows Azure", "azure", "azure", true},
      {4, TServiceCode::AmazonS3, "Amazon S3", "s3", "s3", true},
  };
  ASSERT_EQ(Services().size(), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caption);
    EXPECT_EQ(static_cast<int>(row.service), row.code);
    const ServiceDescriptor& d = Services()[row.code];
    EXPECT_EQ(d.Code, row.service);
    EXPECT_EQ(d.Caption, row.caption);
    EXPECT_EQ(d.Word, row.word);
    EXPECT_EQ(d.IconName, row.icon);
    EXPECT_EQ(FindService(row.service), &d);
    EXPECT_EQ(FindServiceByWord(row.word), &d);
    EXPECT_EQ(ServiceCodeOf(row.code), row.service);
    EXPECT_EQ(ServiceWord(row.service), row.word);
    // Containers and folder operations are the two kinds of service, never both; every service
    // renames, those with containers by a copy on the service.
    EXPECT_EQ(d.Capabilities.Containers, row.containers);
    EXPECT_TRUE(d.Capabilities.Rename);
    EXPECT_EQ(d.Capabilities.RenameCopies, row.containers);
    EXPECT_EQ(d.Capabilities.Move, !row.containers);
    EXPECT_EQ(d.Capabilities.Quota, !row.containers);
  }
}

TEST(ServiceDescriptorTest, ValuesOutsideTheTableAreNoService) {
  for (std::int64_t value : {std::int64_t{-1}, std::int64_t{5}, std::int64_t{-2},
                             std::int64_t{4294967299}, std::int64_t{-4294967293}}) {
    SCOPED_TRACE(std::to_string(value));
    EXPECT_EQ(ServiceCodeOf(value), TServiceCode::None);
  }
  EXPECT_EQ(FindService(TServiceCode::None), nullptr);
  EXPECT_EQ(ServiceWord(TServiceCode::None), "unknown");
  EXPECT_EQ(FindServiceByWord("S3"), nullptr);
  EXPECT_EQ(FindServiceByWord(""), nullptr);
}

}  // namespace
}  // namespace vandrel
