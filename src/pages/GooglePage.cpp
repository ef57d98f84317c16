#include "pages/GooglePage.h"

#include <QLabel>

namespace vandrel {

TfGoogle::TfGoogle(QWidget* parent, std::unique_ptr<HttpTransport> transport)
    : TBrowserPage(parent, QStringLiteral("fGoogle"), TServiceCode::GoogleDrive, std::move(transport)) {
  SetUpLabels();
}

TfGoogle::TfGoogle(QWidget* parent, std::unique_ptr<CloudService> service)
    : TBrowserPage(parent, QStringLiteral("fGoogle"), std::move(service)) {
  SetUpLabels();
}

TfGoogle::~TfGoogle() {
  // Nothing of the page may go while one of its tasks still asks it for its texts.
  Shutdown();
}

void TfGoogle::SetUpLabels() {
  lbName->setText(Tr("Percorso"));
  TranslatePage();
}

}  // namespace vandrel
