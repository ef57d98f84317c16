// Before a batch is queued: the targets it would replace (local files on download, remote ones on
// upload) are looked up, and the user decides whether they are replaced, skipped or the batch
// dropped.
#include "pages/BrowserPage.h"

#include "pages/BrowserPageText.h"
#include "pages/ReplaceQuestion.h"
#include "pages/transfer/ExistingTargets.h"

namespace vandrel {
using browser::q;

void TBrowserPage::EnqueueAsking(std::vector<TQueueItem> items) {
  if (items.empty() || Closing()) return;
  auto existing = std::make_shared<std::vector<ExistingTarget>>();
  try {
    std::lock_guard guard(ClientLock());
    *existing = FindExistingTargets(items, Service());
  } catch (const std::exception& e) {
    // Not knowing what is there, the page replaces nothing unasked: the batch is not queued.
    LogFailure("EnqueueAsking > FindExistingTargets", e);
    if (IsConnectionFailure(e))
      PostConnectionError();
    else
      PostBox(PageMessageKind::Error, Tr("Impossibile verificare i file già presenti") + ":\n" + q(e.what()));
    return;
  }
  Post([this, items = std::move(items), existing] {
    if (existing->empty()) return Enqueue(items);
    const auto skipped = DecideExistingTargets(this, *existing);
    if (skipped) Enqueue(WithoutItems(items, *skipped));
  });
}

}  // namespace vandrel
