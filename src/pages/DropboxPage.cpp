#include "pages/DropboxPage.h"

#include <QLabel>

#include "pages/PageDialogs.h"

namespace vandrel {

TfDropbox::TfDropbox(QWidget* parent, std::unique_ptr<HttpTransport> transport)
    : TBrowserPage(parent, QStringLiteral("fDropbox"), TServiceCode::Dropbox, std::move(transport)) {
  SetUpLabels();
}

TfDropbox::TfDropbox(QWidget* parent, std::unique_ptr<CloudService> service)
    : TBrowserPage(parent, QStringLiteral("fDropbox"), std::move(service)) {
  SetUpLabels();
}

TfDropbox::~TfDropbox() {
  // Nothing of the page may go while one of its tasks still asks it for its texts.
  Shutdown();
}

void TfDropbox::SetUpLabels() {
  lbName->setText(Tr("Percorso"));
  TranslatePage();
}

}  // namespace vandrel
