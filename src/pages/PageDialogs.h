#pragma once
// Every question a page puts to the user goes through here: message boxes, the input box, the
// folder picker and the file dialog. Texts are translated here (the Italian text is the key), and
// one hook lets tests answer instead of a user.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/OAuthLoopbackListener.h"

class QDialog;
class QWidget;

namespace vandrel {

enum class PageMessageKind { Error, Question, Information };

// The translation of an Italian text in the current language file.
QString Tr(const std::string& italian);

// Errors and information answer true; questions answer true for Yes.
bool PageMessage(QWidget* parent, PageMessageKind kind, const QString& text);
// The text typed, or nothing when the user cancelled.
std::optional<QString> PageInput(QWidget* parent, const QString& title, const QString& prompt);
// The new-bucket dialog: a name, and a region chosen from `regions` (id, where it is), with
// `defaultRegion` chosen at first. Nothing when the user cancelled.
struct NewBucketAnswer {
  QString Name;
  std::string Region;
};
std::optional<NewBucketAnswer> PageNewBucket(QWidget* parent, const QString& title,
                                             const std::vector<std::pair<std::string, std::string>>& regions,
                                             const std::string& defaultRegion);
// The chosen folder, empty when cancelled.
QString PageFolder(QWidget* parent);
// The chosen files in the dialog's order, empty when cancelled.
QStringList PageFiles(QWidget* parent, const QString& title);

// One item's properties as the box shows them: (label, value) rows in order, and the whole path
// the "Copia percorso" button puts on the clipboard.
struct PageProperties {
  QString Path;
  std::vector<std::pair<QString, QString>> Rows;
};
// The properties box, modal.
void PagePropertiesBox(QWidget* parent, const PageProperties& properties);
// The box itself, not yet shown.
std::unique_ptr<QDialog> MakePropertiesBox(QWidget* parent, const PageProperties& properties);

// Answers in place of the user while set (tests). Unset members fall back to the real dialogs.
struct PageDialogHooks {
  std::function<bool(PageMessageKind, const QString& text)> Message;
  std::function<std::optional<QString>(const QString& title, const QString& prompt)> Input;
  // Unset while Input is set: the name comes from Input and the region is the default one.
  std::function<std::optional<NewBucketAnswer>(const QString& title, const std::string& defaultRegion)> NewBucket;
  std::function<QString()> Folder;
  std::function<QStringList()> Files;
  std::function<void(const PageProperties&)> Properties;
};
void SetPageDialogHooks(PageDialogHooks hooks);

// The window that waits while the user signs in through the browser: opens `address`, waits for
// the redirect carrying `state` and answers what came back. The program registers the
// authorization dialog (a window of a layer above the pages); without one a sign-in fails.
using PageSignInFunc =
    std::function<OAuthRedirect(QWidget* owner, const std::string& address, const std::string& state)>;
void SetPageSignInDialog(PageSignInFunc dialog);
// User-interface thread only.
OAuthRedirect PageSignIn(QWidget* owner, const std::string& address, const std::string& state);

}  // namespace vandrel
