// The browser page's top level: the tree of containers, the probe that tells whether the
// service answers, and creating and deleting containers.
#include "pages/BrowserPage.h"

#include <algorithm>
#include <cctype>

#include "lang/widgets/LanguageForm.h"
#include "pages/BrowserPageText.h"

namespace vandrel {
using namespace browser;
namespace {

// Each byte goes through unsigned char before std::tolower, because passing a negative char value
// to it is undefined behaviour.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Runs on the calling thread and holds FClientLock only while it lists. The tree is then filled
// through Post. When the service has no containers, or the listing throws, the tree gets an empty
// list.
void TBrowserPage::AggiornaContenitori() {
  std::vector<std::string> names;
  bool refused = false;
  bool unreachable = false;
  QString refusal;
  try {
    if (service_->Capabilities().Containers) {
      std::lock_guard guard(FClientLock);
      names = service_->ListContainers();
    }
  } catch (const std::exception& e) {
    if (IsServiceError(e)) {
      LogFailure(ClientLabel("AggiornaContenitori", ListContainersCall()), e);
      // A refusal means the credentials were rejected, so the posted step shows the reason and
      // disables the whole page.
      refused = IsServiceRefusal(e);
      if (refused)
        refusal = WithReason(Tr("Impossibile effettuare la connessione") + ":\n\r" + Tr("Credenziali errate"), e);
    } else {
      // Anything else still ends with the root alone, so the waiting caller re-enables the page.
      LogFailure(std::string("AggiornaContenitori > ") + ListContainersCall(), e);
      unreachable = IsConnectionFailure(e);
    }
    names.clear();
  }
  // Everything is captured by value because the lambda runs later, after this call's locals are
  // gone.
  Post([this, names, refused, unreachable, refusal] {
    FillTree(names);
    // A folder tree opens at its top at once.
    if (folderTree_) SelectRoot();
    if (unreachable) ShowConnectionError();
    if (refused) {
      PageMessage(this, PageMessageKind::Error, refusal);
      setEnabled(false);
    }
  });
}

// Gives one of three answers. Answered means the probe returned, or it was refused and
// SignInAgainIfRefused succeeded. Unreachable means a connection failure. Other covers everything
// else.
TBrowserPage::ProbeResult TBrowserPage::Probe(const std::string& what) {
  const std::string label = ClientLabel(what, ProbeCall());
  try {
    ProbeService();
  } catch (const std::exception& e) {
    // Other errors of the service's client are answers too, only not the one looked for.
    if (!IsServiceError(e) || IsServiceRefusal(e)) LogFailure(label, e);
    // A refusal that is followed by a successful new sign-in counts as an answer, so the caller
    // goes on as if the probe had succeeded.
    if (SignInAgainIfRefused(e)) return ProbeResult::Answered;
    return IsConnectionFailure(e) ? ProbeResult::Unreachable : ProbeResult::Other;
  }
  return ProbeResult::Answered;
}

void TBrowserPage::Start() {
  HideLoading();
  EnsureTransferManager();
  // The probe waits on the network: it runs on the pool and reports back.
  RunTask([this] {
    // The page may have started closing before the pool ran this task, so no network call is made
    // then.
    if (Closing()) return;
    if (Probe("Start") == ProbeResult::Unreachable) PostConnectionError();
  });
}

bool TBrowserPage::TestConnection() {
  // Both Unreachable and Other return false here, so only a service that answered is connected
  // again.
  if (Probe("TestConnection") != ProbeResult::Answered) return false;
  // The same credentials, and the same place: a developer-mode connection stays on the emulator.
  ConnectionRequest again;
  {
    // credentials_ is shared with the pool tasks, so DevStorage is read under the same lock they
    // use.
    std::lock_guard guard(FClientLock);
    again.DevMode = credentials_.DevStorage;
  }
  Connection(again);
  return true;
}

void TBrowserPage::AddContainer() {
  if (!service_->Capabilities().Containers) return;
  const ContainerTexts texts = Containers();
  auto typed = PageInput(this, Tr(texts.NewCaption), Tr("Nome") + ":");
  if (!typed || typed->isEmpty()) return;
  // The name is lowercased before it is checked. For example, "Ab" becomes "ab", has length 2, and
  // is rejected as shorter than 3.
  const std::string name = lowerCase(s(*typed));
  if (name.size() < 3 || name.size() > texts.MaxLength) {
    PageMessage(this, PageMessageKind::Information, Tr(texts.LengthText));
    return;
  }
  if (!IsValidNewContainerName(name)) {
    PageMessage(this, PageMessageKind::Information, Tr(texts.NameText));
    return;
  }
  CreateContainerInBackground(name);
}

void TBrowserPage::CreateContainerInBackground(const std::string& name, const std::string& location) {
  const ContainerTexts texts = Containers();
  // The final Post calls StopWait whatever the outcome, so the wait started here is always ended.
  StartWait();
  RunTask([this, name, location, texts] {
    const std::string label = ClientLabel("AddContainer", texts.CreateCall);
    try {
      std::lock_guard guard(FClientLock);
      service_->CreateContainer(name, location);
    } catch (const std::exception& e) {
      if (IsServiceError(e)) {
        LogFailure(label, e);
        if (IsServiceRefusal(e)) PostBox(PageMessageKind::Error, WithReason(Tr(texts.CreateRefusedText), e));
      } else if (texts.LogClientCreateFailure || IsConnectionFailure(e)) {
        LogFailure(label, e);
        if (IsConnectionFailure(e)) PostConnectionError();
      }
    }
    // This call refreshes the containers synchronously on this pool thread. Its own post is queued
    // before the one below, which selects the root.
    if (!Closing()) AggiornaContenitori();
    Post([this] {
      StopWait();
      SelectRoot();
    });
  });
}

void TBrowserPage::DeleteContainer() {
  // A folder tree has no containers, so delete removes the folder of the selected node instead.
  if (folderTree_) {
    DeleteTreeFolder();
    return;
  }
  const std::string container = SelectedContainer();
  if (container.empty()) return;
  if (!PageMessage(this, PageMessageKind::Question,
                   Tr("Sei sicuro di voler cancellare") + " \"" + q(container) + "\"?"))
    return;
  const ContainerTexts texts = Containers();
  RunTask([this, container, texts] {
    const std::string label = ClientLabel(texts.DeleteWhat, texts.DeleteCall);
    try {
      std::lock_guard guard(FClientLock);
      service_->DeleteContainer(container);
    } catch (const std::exception& e) {
      // Unlike creation, every failure is logged here before it is sorted.
      LogFailure(label, e);
      if (IsServiceError(e)) {
        if (IsServiceRefusal(e)) {
          PostBox(PageMessageKind::Error, WithReason(Tr(texts.DeleteRefusedText), e));
          // After a refusal or a connection failure the list is not reloaded. Other client errors
          // reload only when ReloadAfterClientDeleteFailure is set.
          return;
        }
      } else if (IsConnectionFailure(e)) {
        PostConnectionError();
        return;
      } else if (!texts.ReloadAfterClientDeleteFailure) {
        return;
      }
    }
    if (Closing()) return;
    AggiornaContenitori();
    Post([this] { SelectRoot(); });
  });
}
}  // namespace vandrel
