/*
 * Routes every prompt a page makes through one place: each function checks a process-wide hook
 * table first and opens a real Qt dialog only when the matching hook is unset. The hook table and
 * the sign-in callback are function-local statics, replaced by SetPageDialogHooks and
 * SetPageSignInDialog. Setting hooks replaces the whole table, so any hook not passed in a later
 * call is cleared. PageSignIn has no built-in window and needs one registered beforehand.
 */
#include "pages/PageDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <stdexcept>

#include "lang/Translation.h"

namespace vandrel {
namespace {

// Built on first use and shared by all pages; neither reads nor writes of it take a lock.
PageDialogHooks& hooks() {
  static PageDialogHooks h;
  return h;
}

}  // namespace

// The key and the result pass through std::string, so the translation is converted back with
// fromStdString.
QString Tr(const std::string& italian) { return QString::fromStdString(TranslateMsgBox(italian)); }

bool PageMessage(QWidget* parent, PageMessageKind kind, const QString& text) {
  if (hooks().Message) return hooks().Message(kind, text);
  const QString title = QApplication::applicationDisplayName();
  switch (kind) {
    case PageMessageKind::Question:
      // No is the default button, so pressing Enter answers false.
      return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
             QMessageBox::Yes;
    case PageMessageKind::Information:
      QMessageBox::information(parent, title, text);
      return true;
    case PageMessageKind::Error:
      QMessageBox::critical(parent, title, text);
      return true;
  }
  // Reached only for a value outside the enum, which is answered like an information box.
  return true;
}

std::optional<QString> PageInput(QWidget* parent, const QString& title, const QString& prompt) {
  if (hooks().Input) return hooks().Input(title, prompt);
  bool ok = false;
  QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, QString(), &ok);
  // Cancel gives nothing, while OK on an empty field still answers an empty string.
  if (!ok) return std::nullopt;
  return text;
}

std::optional<NewBucketAnswer> PageNewBucket(QWidget* parent, const QString& title,
                                             const std::vector<std::pair<std::string, std::string>>& regions,
                                             const std::string& defaultRegion) {
  // Hook precedence is NewBucket, then Input, then the real dialog; with only Input set the region
  // cannot be chosen and is always defaultRegion.
  if (hooks().NewBucket) return hooks().NewBucket(title, defaultRegion);
  if (hooks().Input) {
    auto name = hooks().Input(title, Tr("Nome") + ":");
    if (!name) return std::nullopt;
    return NewBucketAnswer{*name, defaultRegion};
  }
  QDialog dialog(parent);
  dialog.setWindowTitle(title);
  auto* name = new QLineEdit(&dialog);
  name->setObjectName("edNome");
  auto* region = new QComboBox(&dialog);
  region->setObjectName("cbRegione");
  // Each entry shows "id  location" but carries the bare id as item data, which is what the answer
  // returns.
  for (const auto& [id, location] : regions)
    region->addItem(QString::fromStdString(id + "  " + location), QString::fromStdString(id));
  // A region the list does not know (a newer one, or an S3-compatible server's own) stays choosable.
  if (region->findData(QString::fromStdString(defaultRegion)) < 0)
    region->insertItem(0, QString::fromStdString(defaultRegion), QString::fromStdString(defaultRegion));
  // defaultRegion is now always in the list, inserted at index 0 above if missing, so the combo
  // never starts with nothing selected.
  region->setCurrentIndex(region->findData(QString::fromStdString(defaultRegion)));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* form = new QFormLayout(&dialog);
  form->addRow(Tr("Nome") + ":", name);
  form->addRow(Tr("Regione") + ":", region);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The name comes back as typed, possibly empty; checking it is left to the caller.
  return NewBucketAnswer{name->text(), region->currentData().toString().toStdString()};
}

QString PageFolder(QWidget* parent) {
  if (hooks().Folder) return hooks().Folder();
  return QFileDialog::getExistingDirectory(parent);
}

QStringList PageFiles(QWidget* parent, const QString& title) {
  if (hooks().Files) return hooks().Files();
  return QFileDialog::getOpenFileNames(parent, title, QString(), QStringLiteral("All Files (*)"));
}

// The caller owns the box through the unique_ptr even though parent is set too; its only standard
// button is Close, wired to reject.
std::unique_ptr<QDialog> MakePropertiesBox(QWidget* parent, const PageProperties& properties) {
  auto dialog = std::make_unique<QDialog>(parent);
  dialog->setObjectName("PropertiesBox");
  dialog->setWindowTitle(Tr("Proprietà"));
  dialog->setMinimumWidth(420);
  auto* form = new QFormLayout(dialog.get());
  for (const auto& [label, value] : properties.Rows) {
    auto* text = new QLabel(value, dialog.get());
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    form->addRow(label + ":", text);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog.get());
  auto* copy = buttons->addButton(Tr("Copia percorso"), QDialogButtonBox::ActionRole);
  copy->setObjectName("btnCopyPath");
  QObject::connect(copy, &QPushButton::clicked, dialog.get(),
                   [path = properties.Path] { QGuiApplication::clipboard()->setText(path); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  form->addRow(buttons);
  return dialog;
}

void PagePropertiesBox(QWidget* parent, const PageProperties& properties) {
  if (hooks().Properties) return hooks().Properties(properties);
  // The temporary box is shown modally and destroyed as soon as exec returns.
  MakePropertiesBox(parent, properties)->exec();
}

// The whole table is replaced: members left unset in h fall back to the real dialogs.
void SetPageDialogHooks(PageDialogHooks h) { hooks() = std::move(h); }

namespace {

PageSignInFunc& signInDialog() {
  static PageSignInFunc dialog;
  return dialog;
}

}  // namespace

void SetPageSignInDialog(PageSignInFunc dialog) { signInDialog() = std::move(dialog); }

OAuthRedirect PageSignIn(QWidget* owner, const std::string& address, const std::string& state) {
  // Without a registered window this throws std::logic_error instead of answering a redirect.
  if (!signInDialog()) throw std::logic_error("no sign-in window is registered");
  return signInDialog()(owner, address, state);
}

}  // namespace vandrel
