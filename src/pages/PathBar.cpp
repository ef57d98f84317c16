/*
 * Builds a breadcrumb row of tool buttons in a zero-margin horizontal layout whose last item is
 * always a stretch, so levels are inserted just before it and the row stays left-aligned.
 * SetLevels rebuilds all buttons whenever the caption list changes, and each button's click lambda
 * captures its index to emit LevelClicked.
 */
#include "pages/PathBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QToolButton>

namespace vandrel {

PathBar::PathBar(QWidget* parent) : QWidget(parent) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  row_->addStretch();
}

QToolButton* PathBar::LevelButton(int index) const {
  // Only direct children are searched, by the name SetLevels gave; outgoing buttons are renamed to
  // empty first, so they are not found while they await deletion.
  return findChild<QToolButton*>(QStringLiteral("PathLevel%1").arg(index), Qt::FindDirectChildrenOnly);
}

void PathBar::SetLevels(const QStringList& captions) {
  // Equal captions keep the existing buttons, so a repeated call leaves the buttons in place.
  if (captions == levels_) return;
  levels_ = captions;
  while (row_->count() > 1) {  // everything but the closing stretch
    QLayoutItem* item = row_->takeAt(0);
    // The clicked level may be the one going: it leaves once its click has been handled.
    if (QWidget* old = item->widget()) {
      old->setObjectName({});
      old->hide();
      old->deleteLater();
    }
    delete item;
  }
  for (int i = 0; i < captions.size(); ++i) {
    if (i > 0) {
      auto* separator = new QLabel(QStringLiteral("›"), this);
      separator->setContentsMargins(2, 0, 2, 0);
      row_->insertWidget(row_->count() - 1, separator);
    }
    auto* level = new QToolButton(this);
    level->setObjectName(QStringLiteral("PathLevel%1").arg(i));
    level->setText(captions[i]);
    level->setAutoRaise(true);
    level->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Only the last level, the place shown, is bold.
    if (i == captions.size() - 1) {
      QFont bold = level->font();
      bold.setBold(true);
      level->setFont(bold);
    }
    connect(level, &QToolButton::clicked, this, [this, i] { emit LevelClicked(i); });
    row_->insertWidget(row_->count() - 1, level);
  }
}

}  // namespace vandrel
