/*
 * Gives the shared browser page what Azure needs: its labels, the rule for new container names,
 * and the texts and call names used to create and delete containers.
 */
#include "pages/WinAzurePage.h"

#include <QLabel>
#include <QToolButton>
#include <algorithm>

#include "pages/PageDialogs.h"

namespace vandrel {

TfWindowsAzure::TfWindowsAzure(QWidget* parent, std::unique_ptr<HttpTransport> transport)
    : TBrowserPage(parent, QStringLiteral("fWindowsAzure"), TServiceCode::Azure, std::move(transport)) {
  lbName->setText("Contenitori");
  // The common page's add button, under this page's own name and hint.
  btnAddBuket->setObjectName("btnAddContainer");
  btnAddBuket->setToolTip(Tr("Aggiungi contenitore"));
  TranslatePage();
}

TfWindowsAzure::~TfWindowsAzure() {
  // Nothing of the page may go while one of its tasks still asks it for its texts.
  Shutdown();
}

bool TfWindowsAzure::IsValidContainerName(const std::string& name) {
  // Checked first because front() and back() need a character.
  if (name.empty()) return false;
  // Only lower-case a-z count as letters, so "Data" fails.
  auto digitOrLetter = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
  if (!digitOrLetter(name.front()) || !digitOrLetter(name.back())) return false;
  // After the end checks, a "-" can only sit inside the name; this forbids two in a row, so
  // "my-data1" passes but "my--data" fails.
  if (name.find("--") != std::string::npos) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return digitOrLetter(c) || c == '-'; });
}

TBrowserPage::ContainerTexts TfWindowsAzure::Containers() const {
  ContainerTexts texts;
  texts.NewCaption = "Crea nuovo container";
  // The 63 agrees with the length text; the minimum of 3 appears only in that text, and
  // IsValidContainerName checks no length.
  texts.MaxLength = 63;
  texts.LengthText = "Il nome deve avere una lunghezza compresa tra 3 e 63 caratteri";
  texts.NameText =
      "Il nome del contenitore può includere solo lettere minuscole, numeri e trattini. "
      "Il nome deve iniziare con una lettera o un numero. "
      "Il nome non può contenere due trattini consecutivi";
  texts.CreateCall = "CreateContainer";
  texts.CreateRefusedText = "Container già esistente";
  texts.DeleteWhat = "DeleteContainer";
  texts.DeleteCall = "DeleteContainer";
  texts.DeleteRefusedText = "Impossibile eliminare il container";
  return texts;
}

}  // namespace vandrel
