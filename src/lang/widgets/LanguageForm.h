#pragma once
// Translation of a window's texts from the current language file. The window's objectName is its
// component name (the section, after the "_<number>" suffix rule) and each widget's or action's
// objectName is its key; a missing key keeps the built-in Italian text.
//
// What is translated, by kind:
//   the window itself (unless named "FRM_PRINCIPALE")   window title
//   QLabel                                              text; a label with a frame is a captioned
//                                                       panel: a Box frame with Sunken shadow (the
//                                                       raised-inside, lowered-outside bevel) gets
//                                                       one leading blank before its text
//   QLabel that is the buddy of a QLineEdit             text, read under the edit's name
//   QPushButton, QCheckBox, QRadioButton                text; a push button without text (an image
//                                                       button) has its tool tip translated instead
//   QToolButton                                         tool tip
//   QGroupBox                                           title, when not empty
//   QTabWidget page                                     tab text, under the page's name, when not empty
//   QTabBar (a tab set of its own)                      one value, tab texts separated by "\^"
//   QAction, QMenu                                      text, title
// Line edits, memos, combo box items and list, tree and table headers keep their texts; widgets
// and actions without a name are skipped.

#include <string_view>

class QWidget;

namespace vandrel {

// Translates `window` with CurrentLangFile() when it names a language other than the built-in
// Italian. May throw; see TranslateWindow.
void ValorizzaLinguaForm(QWidget* window, int depth = 0);

// What every window calls once when it is built: ValorizzaLinguaForm with its errors ignored.
// With a label (e.g. "TfAbout.FormCreate") an error is written to the file log as
// "<label> > ValorizzaLinguaForm\t<message>".
void TranslateWindow(QWidget* window, std::string_view logLabel = {}) noexcept;

}  // namespace vandrel
