/*
 * Walks a window's tree of widgets and actions and replaces visible texts with those of the
 * current language file. ValorizzaLinguaForm picks the file and section and builds a Translator.
 * Its translateComponent sets the window title, then recurses through the children, handling each
 * widget kind in translateWidget. Every read passes the current text as the default, so a missing
 * key leaves that text unchanged. TranslateWindow wraps the whole walk so no exception escapes it.
 */
#include "lang/widgets/LanguageForm.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <exception>
#include <string>

#include "diag/FileLog.h"
#include "lang/Translation.h"
#include "store/AppPaths.h"

namespace vandrel {
namespace {

std::string toUtf8(const QString& text) { return text.toStdString(); }
QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

class Translator {
 public:
  Translator(const std::filesystem::path& file, std::string section)
      : reader_(file), section_(std::move(section)) {}

  // The object's objectName is the key within the window's section.
  QString read(const QObject* object, const QString& current) const {
    return read(object->objectName(), current);
  }
  QString read(const QString& name, const QString& current) const {
    return fromUtf8(reader_.Read(section_, toUtf8(name), toUtf8(current)));
  }

  void translateComponent(QWidget* widget, int depth) {
    // Only a window gets its title read here; a non-window passed in has just its children
    // translated. "FRM_PRINCIPALE" keeps its title.
    if (widget->isWindow() && widget->objectName() != QLatin1String("FRM_PRINCIPALE") && hasName(widget))
      widget->setWindowTitle(read(widget, widget->windowTitle()));
    translateChildren(widget, depth);
  }

 private:
  static bool hasName(const QObject* object) {
    const QString name = object->objectName();
    // Names starting with "qt_" are the ones Qt gives its own internal objects, so they are never
    // used as keys.
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
  }

  // Widgets whose children are their own machinery (viewports, internal edits, header views).
  static bool keepsChildrenToItself(const QWidget* widget) {
    // The children of these widgets are not walked. QAbstractButton covers push, tool, check and
    // radio buttons, whose own texts translateWidget has already set before this check.
    return qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
           qobject_cast<const QAbstractButton*>(widget);
  }

  void translateChildren(QObject* owner, int depth) {
    // Actions are children of the widget that owns them, so the actions of menus and toolbars are
    // reached by this same walk.
    for (QObject* child : owner->children()) {
      if (auto* action = qobject_cast<QAction*>(child)) {
        translateAction(action);
      } else if (auto* widget = qobject_cast<QWidget*>(child)) {
        translateWidget(widget);
        if (!keepsChildrenToItself(widget)) translateChildren(widget, depth + 1);
      }
    }
  }

  void translateAction(QAction* action) {
    // A separator has no text. An action that opens a submenu is skipped, because the QMenu branch
    // translates that menu's title.
    if (!hasName(action) || action->isSeparator() || action->menu()) return;
    action->setText(read(action, action->text()));
  }

  void translateWidget(QWidget* widget) {
    if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
      // Tab texts are read under each page's name before the tab widget's own name is checked, so
      // an unnamed tab widget still has its pages translated. An empty tab text is left as it is.
      for (int i = 0; i < tabs->count(); ++i) {
        QWidget* page = tabs->widget(i);
        if (hasName(page) && !tabs->tabText(i).isEmpty()) tabs->setTabText(i, read(page, tabs->tabText(i)));
      }
    }
    if (!hasName(widget)) return;
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
      menu->setTitle(read(menu, menu->title()));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      translateLabel(label);
    } else if (auto* tool = qobject_cast<QToolButton*>(widget)) {
      tool->setToolTip(read(tool, tool->toolTip()));
    } else if (auto* push = qobject_cast<QPushButton*>(widget)) {
      if (push->text().isEmpty())
        push->setToolTip(read(push, push->toolTip()));
      else
        push->setText(read(push, push->text()));
    } else if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
      auto* button = static_cast<QAbstractButton*>(widget);
      button->setText(read(button, button->text()));
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      if (!group->title().isEmpty()) group->setTitle(read(group, group->title()));
    } else if (auto* bar = qobject_cast<QTabBar*>(widget)) {
      // A bar inside a QTabWidget was already handled through its pages, and a bar with no tabs
      // has nothing to set.
      if (qobject_cast<QTabWidget*>(bar->parentWidget()) || bar->count() == 0) return;
      // The empty default means a missing key gives no parts, so the tabs keep their texts; parts
      // beyond the tab count are ignored.
      const auto parts = SplitTabTexts(toUtf8(read(bar, QString())));
      for (int i = 0; i < bar->count() && i < static_cast<int>(parts.size()); ++i)
        bar->setTabText(i, fromUtf8(parts[static_cast<size_t>(i)]));
    }
  }

  void translateLabel(QLabel* label) {
    const QString current = label->text();
    const bool panel = label->frameShape() != QFrame::NoFrame;
    if (panel && current.isEmpty()) return;
    QString text = read(label, current);
    // For a line edit's buddy, a second read uses the edit's name, with the label's own result as
    // the default, so the edit's key wins when both keys exist.
    if (auto* edit = qobject_cast<QLineEdit*>(label->buddy()); edit && hasName(edit) && !current.isEmpty())
      text = read(edit, text);
    // Only a text that was translated gets the blank, so translating twice never adds a second one.
    if (panel && text != current && label->frameShape() == QFrame::Box && label->frameShadow() == QFrame::Sunken)
      text.prepend(QLatin1Char(' '));
    label->setText(text);
  }

  WindowTextReader reader_;
  std::string section_;
};

}  // namespace

void ValorizzaLinguaForm(QWidget* window, int depth) {
  if (!window) return;
  const auto file = CurrentLangFile();
  // The built-in Italian needs no reading, because the widgets already hold those texts.
  if (IsBuiltInLanguage(file)) return;
  Translator translator(file, LanguageSectionName(toUtf8(window->objectName())));
  translator.translateComponent(window, depth);
}

void TranslateWindow(QWidget* window, std::string_view logLabel) noexcept {
  try {
    ValorizzaLinguaForm(window);
  } catch (const std::exception& e) {
    // Without a label, the error is dropped with nothing logged.
    if (!logLabel.empty()) LogError(logLabel, "ValorizzaLinguaForm", e.what());
  } catch (...) {
    if (!logLabel.empty()) LogError(logLabel, "ValorizzaLinguaForm", "unknown error");
  }
}

}  // namespace vandrel
