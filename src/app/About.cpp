/*
 * Builds the about dialog: the logo on the left, and on the right the program name, the version,
 * the maker, web and mail links, the current year and an Ok button. Link texts and targets come
 * from the About section of the build configuration, and the links open through the desktop's URL
 * handler.
 */
#include "app/About.h"

#include <QDate>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ErrorReport.h"
#include "dialogs/ServiceIcons.h"
#include "lang/widgets/LanguageForm.h"
#include "store/BuildConfig.h"

namespace vandrel {
namespace {

// Reads key from the build configuration's About section, passing fallback as the default, and
// converts the result to a QString.
QString conf(const char* key, const char* fallback = "") {
  return QString::fromStdString(BuildConfig::Value("About", key, fallback));
}

// Both the URL and the text are HTML-escaped before going into the anchor, so "a&b" becomes
// "a&amp;b" and a quote cannot end the href early. The label is created with parent as its owner,
// and a click opens the link through QDesktopServices.
QLabel* Link(const QString& text, const QString& url, const char* name, QWidget* parent) {
  auto* label = new QLabel(QString("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), text.toHtmlEscaped()), parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::RichText);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  label->setOpenExternalLinks(false);
  QObject::connect(label, &QLabel::linkActivated, label,
                   [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
  return label;
}

}  // namespace

QString ProgramVersion() { return QStringLiteral(VANDREL_VERSION); }

QString TfAbout::WebSiteUrl() { return conf("WebSite"); }
// Without a MakerWebSite key, the maker link opens the web site address.
QString TfAbout::MakerUrl() { return conf("MakerWebSite", BuildConfig::Value("About", "WebSite").c_str()); }
// Empty subject and body parameters are appended to the configured address.
QString TfAbout::MailUrl() { return "mailto:" + conf("Mail") + "?subject=&body="; }

TfAbout::TfAbout(QWidget* parent) : QDialog(parent) {
  setObjectName("fAbout");
  setWindowTitle("About");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 16);
  outer->setSpacing(18);
  auto* logo = new QLabel(this);
  logo->setObjectName("imgLogo");
  logo->setPixmap(AppIcon().pixmap(64, 64));
  logo->setAlignment(Qt::AlignTop);
  outer->addWidget(logo, 0, Qt::AlignTop);

  auto* text = new QVBoxLayout;
  text->setSpacing(6);
  auto* product = new QLabel(kProgramName, this);
  product->setObjectName("lblProduct");
  QFont big = product->font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  product->setFont(big);
  text->addWidget(product);
  auto* version = new QLabel("Versione " + ProgramVersion(), this);
  version->setObjectName("lblVersion");
  text->addWidget(version);
  text->addWidget(Link(conf("Maker", "Vandrel"), MakerUrl(), "lblMaker", this));
  text->addSpacing(6);
  text->addWidget(Link(conf("WebSite"), WebSiteUrl(), "lblWebSite", this));
  text->addWidget(Link(conf("Mail"), MailUrl(), "lblMail", this));
  // The year comes from the local date at the moment the dialog is built.
  auto* year = new QLabel(QString::fromUtf8("© %1").arg(QDate::currentDate().year()), this);
  year->setObjectName("lblYear");
  text->addWidget(year);
  text->addStretch(1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("Ok", QDialogButtonBox::AcceptRole);
  ok->setObjectName("btnOk");
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  text->addWidget(buttons);
  outer->addLayout(text, 1);

  // Translation runs before sizing, so the fixed size fits the translated texts.
  TranslateWindow(this, "TfAbout.FormCreate");
  // The dialog is fixed at its size hint, widened to at least 380 pixels; the height follows the
  // hint.
  setFixedSize(sizeHint().expandedTo(QSize(380, 0)));
}

}  // namespace vandrel
