/*
 * Checks that the service icon lookup gives every listed service and the new-connection entry a
 * non-null icon unlike all the others, and gives a null icon for any other index.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <vector>

#include "dialogs/ServiceIcons.h"
#include "store/ServiceDescriptor.h"

namespace vandrel {
namespace {

// Renders at 16 pixels so that QImage equality compares what a list would show.
QImage Small(const QIcon& icon) { return icon.pixmap(16).toImage(); }

// A service whose image name has no drawing would show a blank entry in every list.
TEST(ServiceIconsTest, EveryServiceAndTheNewEntryHaveAnImageOfTheirOwn) {
  std::vector<QImage> images;
  for (const ServiceDescriptor& service : Services()) {
    SCOPED_TRACE(std::string(service.Caption));
    const QIcon icon = ServiceIcon(service.Code);
    ASSERT_FALSE(icon.isNull());
    // The integer overload must give the same drawing as the enum overload for the same code.
    EXPECT_EQ(Small(icon), Small(ServiceIcon(static_cast<int>(service.Code))));
    images.push_back(Small(icon));
  }
  ASSERT_FALSE(ServiceIcon(kNewConnectionImage).isNull());
  images.push_back(Small(ServiceIcon(kNewConnectionImage)));
  for (std::size_t i = 0; i < images.size(); ++i)
    for (std::size_t j = i + 1; j < images.size(); ++j) EXPECT_NE(images[i], images[j]) << i << " and " << j;
}

TEST(ServiceIconsTest, NoImageOutsideTheServicesAndTheNewEntry) {
  for (int index : {-1, kNewConnectionImage + 1, 100}) EXPECT_TRUE(ServiceIcon(index).isNull()) << index;
  EXPECT_TRUE(ServiceIcon(TServiceCode::None).isNull());
}

}  // namespace
}  // namespace vandrel
