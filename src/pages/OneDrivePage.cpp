#include "pages/OneDrivePage.h"

#include <QLabel>

namespace vandrel {

TfOne::TfOne(QWidget* parent, std::unique_ptr<HttpTransport> transport)
    : TBrowserPage(parent, QStringLiteral("fOne"), TServiceCode::OneDrive, std::move(transport)) {
  SetUpLabels();
}

TfOne::TfOne(QWidget* parent, std::unique_ptr<CloudService> service)
    : TBrowserPage(parent, QStringLiteral("fOne"), std::move(service)) {
  SetUpLabels();
}

TfOne::~TfOne() {
  // Nothing of the page may go while one of its tasks still asks it for its texts.
  Shutdown();
}

void TfOne::SetUpLabels() {
  lbName->setText(Tr("Percorso"));
  TranslatePage();
}

}  // namespace vandrel
