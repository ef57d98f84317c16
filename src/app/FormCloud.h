#pragma once
// The main window: every opened connection lives in a tab as the page of its service; menus for
// the saved connections, the language and the about box; window size memory; orderly close.

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/ConnectionHost.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace vandrel {

class OpenTask;
class TBaseForm;
class TabPage;
class TVandrelAnalytics;

class TFormCloud : public QMainWindow, public ConnectionHost {
  Q_OBJECT

 public:
  explicit TFormCloud(QWidget* parent = nullptr);
  ~TFormCloud() override;

  // ConnectionHost
  std::shared_ptr<ConnectionTask> Connetti(const std::string& SectionName, int Service,
                                           const std::string& Note, const std::string& ID,
                                           const std::string& Key, bool DevMode, bool NewConnection,
                                           const std::string& OldName) override;
  void ChiudiTab(const std::string& Name) override;
  bool TabOpen(const std::string& Name) const override;
  bool ConfirmCloseTab(const std::string& Name) override;
  void RenameTab(const std::string& OldName, const std::string& NewName) override;
  void LoadSavedConnections() override;

  // Menu commands.
  void SavedConnectionClick(const std::string& name);
  void LanguageItemClick(const QString& baseName);
  void Chiudi1Click();
  virtual void Aggiunginuova1Click();  // shows the connection manager modally
  void About1Click();
  void mnuScopriVandrelClick();
  // Stores the user's answer to sending anonymous usage statistics.
  void mnuUsageStatisticsClick(bool checked);

  // Asks (when the page is busy) and closes the tab; false when the user keeps it.
  bool TabContainerClosePage(int index);
  // Closes every tab from the last to the first; false as soon as one is kept.
  bool FormCloseQuery();
  void BuildLanguageMenu();

  // What tests and the connection manager look at.
  QTabWidget* TabContainer() const { return TabContainer_; }
  int TabCount() const;
  int TabIndex(const std::string& name) const;  // -1 when there is none
  std::string TabName(int index) const;
  TBaseForm* PageAt(int index) const;
  QMenu* ConnectionsMenu() const { return Connessioni1; }
  QMenu* LanguageMenu() const { return mnuLanguage; }
  QAction* UsageStatisticsItem() const { return mnuUsageStatistics; }
  TVandrelAnalytics& Analytics() const { return *analytics_; }
  QStringList ClosedPages() const { return closedPages_; }
  // Processes events until every open task has finished (or the time is up).
  bool WaitForOpenTasks(int timeoutMs);

 private slots:
  // A page asks for its own tab to be closed (after a logout); asks like the close button.
  void PageCloseRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void ApplyBuiltinTexts();
  void ChooseLanguage();
  void CheckEmptyStore();
  int ActivateOrAddPage(const std::string& OldName, const std::string& Caption);
  void SaveWindowSize();
  void EraseRestoreSection();
  // Asks before a busy tab's operations are cancelled; true when there is nothing to ask or
  // the user agrees.
  bool ConfirmClose(const TabPage* tab);
  void CloseTab(int index);
  void RetirePage(TabPage* tab);
  void OpenTaskFinished();
  void RememberClosed(const std::string& name);
  void RebuildClosedPagesMenu();
  void PlaceImage();
  void UpdateWelcome();
  TabPage* TabAt(int index) const;

  QWidget* Default = nullptr;
  QTabWidget* TabContainer_ = nullptr;
  QLabel* Image1 = nullptr;
  QWidget* PanelWelcome = nullptr;  // shown while no tab is open
  QLabel* lblWelcomeTitle = nullptr;
  QLabel* lblWelcome = nullptr;
  QPushButton* btnManageConnections = nullptr;
  QToolButton* ClosedPagesButton = nullptr;
  QMenu* ClosedPagesMenu = nullptr;
  QMenu* FIle1 = nullptr;
  QAction* Chiudi1 = nullptr;
  QMenu* Connessioni1 = nullptr;
  QAction* Aggiunginuova1 = nullptr;
  QAction* N1 = nullptr;
  QMenu* mnuLanguage = nullptr;
  QAction* mnuScopriVandrel = nullptr;
  QMenu* N2 = nullptr;
  QAction* mnuUsageStatistics = nullptr;
  QAction* About1 = nullptr;
  std::unique_ptr<TVandrelAnalytics> analytics_;

  // Pages whose tab has gone while their open task was still running; freed when it ends.
  struct RetiredPage {
    QPointer<TBaseForm> page;
    std::shared_ptr<OpenTask> task;
  };
  std::vector<RetiredPage> retired_;
  std::vector<std::shared_ptr<OpenTask>> openTasks_;
  QStringList closedPages_;
  bool shown_ = false;
};

// The single main window, or nullptr before it exists and after it is gone.
TFormCloud* FormCloud();

// The caption of a language file's base name in the language menu.
QString LanguageCaption(const QString& baseName);

}  // namespace vandrel
