/*
 * Turns a service number into a new page, using a replacement creator when one is registered for
 * that number and the built-in page type otherwise. The replacement table sits behind a mutex;
 * CreatePage copies the creator out under the lock and calls it only after releasing it, so a
 * creator may itself call SetPageCreator without deadlock.
 */
#include "pages/PageFactory.h"

#include <array>
#include <mutex>

#include "pages/AmazonPage.h"
#include "pages/BaseForm.h"
#include "pages/DropboxPage.h"
#include "pages/GooglePage.h"
#include "pages/OneDrivePage.h"
#include "pages/WinAzurePage.h"
#include "store/ServiceDescriptor.h"

namespace vandrel {
namespace {

struct Creators {
  std::mutex lock;
  std::array<PageCreator, kServiceCount> replaced;
};

Creators& creators() {
  static Creators c;
  return c;
}

TBaseForm* CreateBuiltInPage(TServiceCode service, QWidget* parent) {
  if (service == TServiceCode::OneDrive) return new TfOne(parent);
  if (service == TServiceCode::Dropbox) return new TfDropbox(parent);
  if (service == TServiceCode::GoogleDrive) return new TfGoogle(parent);
  if (service == TServiceCode::Azure) return new TfWindowsAzure(parent);
  if (service == TServiceCode::AmazonS3) return new TfAmazon(parent);
  return nullptr;
}

}  // namespace

TBaseForm* CreatePage(int service, QWidget* parent) {
  const TServiceCode code = ServiceCodeOf(service);
  if (code == TServiceCode::None) return nullptr;
  PageCreator creator;
  {
    auto& c = creators();
    std::lock_guard guard(c.lock);
    creator = c.replaced[service];
  }
  // An empty creator, the starting state or one reset by SetPageCreator, falls through to the
  // built-in page.
  if (creator) return creator(parent);
  return CreateBuiltInPage(code, parent);
}

void SetPageCreator(int service, PageCreator creator) {
  // Numbers that ServiceCodeOf maps to None are ignored without notice.
  if (ServiceCodeOf(service) == TServiceCode::None) return;
  auto& c = creators();
  std::lock_guard guard(c.lock);
  c.replaced[service] = std::move(creator);
}

}  // namespace vandrel
