/*
 * Sends every message box through one function: a test hook answers it when one is set, and
 * otherwise a QMessageBox titled with the application's display name is shown.
 */
#include "dialogs/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

#include "lang/Translation.h"

namespace vandrel {
namespace {

// The hook is a function-local static, so it exists from its first use on.
MessageHook& hook() {
  static MessageHook h;
  return h;
}

}  // namespace

QString TranslatedText(const std::string& italian) {
  return QString::fromStdString(TranslateMsgBox(italian));
}

bool ShowMessage(QWidget* parent, MessageIcon icon, const QString& text) {
  // A set hook answers in place of any box.
  if (hook()) return hook()(icon, text);
  const QString title = QApplication::applicationDisplayName();
  switch (icon) {
    case MessageIcon::Question:
      return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::Yes) == QMessageBox::Yes;
    case MessageIcon::Information:
      QMessageBox::information(parent, title, text);
      return true;
    case MessageIcon::Error:
      QMessageBox::critical(parent, title, text);
      return true;
  }
  return true;
}

void SetMessageHook(MessageHook h) { hook() = std::move(h); }

}  // namespace vandrel
