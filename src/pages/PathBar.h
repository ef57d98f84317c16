#pragma once
// The path bar above the file list: one flat button per level of the place the list shows (the
// tree's root, the container, each folder), separated by "›". A click on a level asks the page
// to go there; the bar itself knows nothing of the service.

#include <QStringList>
#include <QWidget>

class QHBoxLayout;
class QToolButton;

namespace vandrel {

class PathBar : public QWidget {
  Q_OBJECT

 public:
  explicit PathBar(QWidget* parent = nullptr);

  // Replaces the levels, outermost first. The last one is the place shown.
  void SetLevels(const QStringList& captions);
  const QStringList& Levels() const { return levels_; }
  // The button of level `index` (named "PathLevel<index>"); null when there is none.
  QToolButton* LevelButton(int index) const;

 signals:
  // Level `index` of Levels() was clicked.
  void LevelClicked(int index);

 private:
  QHBoxLayout* row_ = nullptr;
  QStringList levels_;
};

}  // namespace vandrel
