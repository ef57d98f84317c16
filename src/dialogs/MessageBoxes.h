#pragma once
// Every message box of the windows goes through here: one place that translates the Italian
// resource text and one hook through which tests answer instead of a user.

#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace vandrel {

enum class MessageIcon { Error, Question, Information };

// The translation of an Italian resource text in the current language file (the text itself
// when there is none or it has no entry).
QString TranslatedText(const std::string& italian);

// Shows `text` modally. Errors and information have an OK button and answer true; questions
// have Yes and No and answer true for Yes.
bool ShowMessage(QWidget* parent, MessageIcon icon, const QString& text);

// While set, ShowMessage asks the hook instead of opening a box (tests).
using MessageHook = std::function<bool(MessageIcon icon, const QString& text)>;
void SetMessageHook(MessageHook hook);

}  // namespace vandrel
