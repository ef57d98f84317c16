#include "pages/PageFactory.h"

#include <array>
#include <mutex>

#include "pages/AmazonPage.h"
#include "pages/BaseForm.h"
#include "pages/WinAzurePage.h"

namespace vandrel {
namespace {

constexpr int kServiceCount = 5;

struct Creators {
  std::mutex lock;
  std::array<PageCreator, kServiceCount> replaced;
};

Creators& creators() {
  static Creators c;
  return c;
}

constexpr int kAzure = 3;
constexpr int kAmazonS3 = 4;

TBaseForm* CreateBuiltInPage(int service, QWidget* parent) {
  if (service == kAzure) return new TfWindowsAzure(parent);
  if (service == kAmazonS3) return new TfAmazon(parent);
  return nullptr;
}

}  // namespace

TBaseForm* CreatePage(int service, QWidget* parent) {
  if (service < 0 || service >= kServiceCount) return nullptr;
  PageCreator creator;
  {
    auto& c = creators();
    std::lock_guard guard(c.lock);
    creator = c.replaced[service];
  }
  if (creator) return creator(parent);
  return CreateBuiltInPage(service, parent);
}

void SetPageCreator(int service, PageCreator creator) {
  if (service < 0 || service >= kServiceCount) return;
  auto& c = creators();
  std::lock_guard guard(c.lock);
  c.replaced[service] = std::move(creator);
}

}  // namespace vandrel
