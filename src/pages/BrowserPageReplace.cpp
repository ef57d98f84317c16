// Before a batch is queued: the targets it would replace (local files on download, remote ones on
// upload) are looked up, and the user decides whether they are replaced, skipped or the batch
// dropped.
#include "pages/BrowserPage.h"

#include "pages/ReplaceQuestion.h"
#include "pages/transfer/ExistingTargets.h"

namespace vandrel {

void TBrowserPage::EnqueueAsking(std::vector<TQueueItem> items) {
  if (items.empty() || Closing()) return;
  auto existing = std::make_shared<std::vector<ExistingTarget>>();
  try {
    std::lock_guard guard(ClientLock());
    *existing = FindExistingTargets(items, Service());
  } catch (const std::exception& e) {
    LogFailure("EnqueueAsking > FindExistingTargets", e);
    // Out of reach: the batch would fail item by item, so it is not queued.
    if (IsConnectionFailure(e)) return PostConnectionError();
    // Refused: credentials that may write but not list, or a place gone behind the page's back.
    // The batch goes ahead as it did before there was a question; each item that fails says
    // why in its own row.
    existing->clear();
  }
  Post([this, items = std::move(items), existing] {
    if (existing->empty()) return Enqueue(items);
    const auto skipped = DecideExistingTargets(this, *existing);
    if (skipped) Enqueue(WithoutItems(items, *skipped));
  });
}

}  // namespace vandrel
