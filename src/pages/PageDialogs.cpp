#include "pages/PageDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "lang/Translation.h"

namespace vandrel {
namespace {

PageDialogHooks& hooks() {
  static PageDialogHooks h;
  return h;
}

}  // namespace

QString Tr(const std::string& italian) { return QString::fromStdString(TranslateMsgBox(italian)); }

bool PageMessage(QWidget* parent, PageMessageKind kind, const QString& text) {
  if (hooks().Message) return hooks().Message(kind, text);
  const QString title = QApplication::applicationDisplayName();
  switch (kind) {
    case PageMessageKind::Question:
      return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
             QMessageBox::Yes;
    case PageMessageKind::Information:
      QMessageBox::information(parent, title, text);
      return true;
    case PageMessageKind::Error:
      QMessageBox::critical(parent, title, text);
      return true;
  }
  return true;
}

std::optional<QString> PageInput(QWidget* parent, const QString& title, const QString& prompt) {
  if (hooks().Input) return hooks().Input(title, prompt);
  bool ok = false;
  QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, QString(), &ok);
  if (!ok) return std::nullopt;
  return text;
}

QString PageFolder(QWidget* parent) {
  if (hooks().Folder) return hooks().Folder();
  return QFileDialog::getExistingDirectory(parent);
}

QStringList PageFiles(QWidget* parent, const QString& title) {
  if (hooks().Files) return hooks().Files();
  return QFileDialog::getOpenFileNames(parent, title, QString(), QStringLiteral("All Files (*)"));
}

void SetPageDialogHooks(PageDialogHooks h) { hooks() = std::move(h); }

}  // namespace vandrel
