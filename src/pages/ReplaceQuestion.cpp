/*
 * Asks, by a dialog or through a test hook, whether files already at a batch's targets are
 * replaced, skipped or the batch is cancelled, and turns the answers into the targets to leave
 * out. DecideExistingTargets walks the targets in order and calls AskReplace with the count of
 * those still after each one. An answer with apply-to-all covers every target left, so the loop
 * jumps past them.
 */
#include "pages/ReplaceQuestion.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "pages/PageDialogs.h"

namespace vandrel {
namespace {

// A function-local static, so every call shares the one hook.
ReplaceQuestionHook& hook() {
  static ReplaceQuestionHook h;
  return h;
}

}  // namespace

void SetReplaceQuestionHook(ReplaceQuestionHook h) { hook() = std::move(h); }

ReplaceAnswer AskReplace(QWidget* parent, const QString& name, int others) {
  // A set hook answers instead of the user, and no window opens.
  if (hook()) return hook()(name, others);

  QDialog dialog(parent);
  dialog.setWindowTitle(QApplication::applicationDisplayName());
  auto* layout = new QVBoxLayout(&dialog);
  auto* text = new QLabel(Tr("Esiste già:") + "\n" + name, &dialog);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(text);
  QCheckBox* all = nullptr;
  // The count and the box show only when more targets follow; with none, `all` stays null and
  // ApplyToAll comes out true.
  if (others > 0) {
    layout->addWidget(new QLabel(Tr("Altri elementi già presenti:") + " " + QString::number(others), &dialog));
    all = new QCheckBox(Tr("Applica a tutti"), &dialog);
    all->setChecked(true);
    layout->addWidget(all);
  }
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* replace = buttons->addButton(Tr("Sostituisci"), QDialogButtonBox::AcceptRole);
  QPushButton* skip = buttons->addButton(Tr("Salta esistenti"), QDialogButtonBox::AcceptRole);
  QPushButton* cancel = buttons->addButton(Tr("Annulla"), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  skip->setDefault(true);  // the choice that loses nothing
  ReplaceAnswer answer;
  // Captures by reference are sound because the lambda can only run inside exec, while everything
  // here lives.
  QObject::connect(buttons, &QDialogButtonBox::clicked, &dialog, [&](QAbstractButton* clicked) {
    answer.Choice = clicked == replace ? ReplaceChoice::Replace
                    : clicked == skip  ? ReplaceChoice::Skip
                                       : ReplaceChoice::Cancel;
    dialog.done(clicked == cancel ? QDialog::Rejected : QDialog::Accepted);
  });
  // Escape or the window's close button also ends here as a cancel.
  if (dialog.exec() != QDialog::Accepted) return {ReplaceChoice::Cancel, true};
  answer.ApplyToAll = !all || all->isChecked();
  return answer;
}

std::optional<std::vector<ExistingTarget>> DecideExistingTargets(QWidget* parent,
                                                                 const std::vector<ExistingTarget>& existing) {
  std::vector<ExistingTarget> skipped;
  for (std::size_t i = 0; i < existing.size(); ++i) {
    const ReplaceAnswer answer =
        AskReplace(parent, QString::fromStdString(existing[i].Name), static_cast<int>(existing.size() - i - 1));
    if (answer.Choice == ReplaceChoice::Cancel) return std::nullopt;
    // With 5 targets and an apply-to-all answer at i = 1, end is 5: a Skip takes targets 1 to 4
    // and the loop stops; otherwise end is i + 1 and only target i is covered.
    const std::size_t end = answer.ApplyToAll ? existing.size() : i + 1;
    if (answer.Choice == ReplaceChoice::Skip) skipped.insert(skipped.end(), existing.begin() + i, existing.begin() + end);
    // The loop's ++i then lands on end.
    i = end - 1;
  }
  return skipped;
}

}  // namespace vandrel
