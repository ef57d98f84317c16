/*
 * Main window with one tab per open connection, a menu of saved connections, a list of recently
 * closed tabs, a language menu and a welcome panel shown while no tab is open. Connetti reuses or
 * adds a TabPage, creates the service's page and starts an OpenTask, whose end calls
 * OpenTaskFinished. A retired page is hidden and reparented to the window. It is deleted at once,
 * or kept in retired_ until its task releases it. openTasks_ lists each launched task until it
 * reports Finished. Texts start as built-in Italian strings and are then translated.
 */
#include "app/FormCloud.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "app/About.h"
#include "app/ErrorReport.h"
#include "app/OpenTask.h"
#include "dialogs/MessageBoxes.h"
#include "dialogs/NewConnection.h"
#include "dialogs/ServiceIcons.h"
#include "pages/BaseForm.h"
#include "pages/PageFactory.h"
#include "store/AppPaths.h"
#include "lang/SystemLanguage.h"
#include "lang/Translation.h"
#include "lang/widgets/LanguageForm.h"
#include "store/BuildConfig.h"
#include "store/ConnectionStore.h"
#include "telemetry/TelemetrySettings.h"
#include "telemetry/UsageAnalytics.h"

namespace vandrel {
namespace {

// Set by the constructor and cleared by the destructor only while it still points at that window;
// FormCloud() returns it.
TFormCloud* g_formCloud = nullptr;

constexpr int kMinWidth = 813;
constexpr int kMinHeight = 504;

QString q(const std::string& s) { return QString::fromStdString(s); }

// PathText and PathFrom copy UTF-8 bytes between a path and a std::string, so a name with
// non-ASCII characters round-trips the same way in both directions.
std::string PathText(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::filesystem::path PathFrom(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// The language menu's item of the built-in texts, named as their language file would be.
const QString kItalianBase = QStringLiteral("Italian");

// Tab and menu texts show "&" only when it is doubled.
QString Displayed(const std::string& name) { return q(name).replace('&', "&&"); }

}  // namespace

// The content of one tab: the page of its connection, or a short note when the service has no
// page in this build.
class TabPage : public QWidget {
 public:
  // The placeholder is built first and stays in the layout; SetPage only hides it when a page
  // arrives.
  TabPage(std::string name, QWidget* parent) : QWidget(parent), Name(std::move(name)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    placeholder_ = new QLabel(TranslatedText("Servizio non disponibile"), this);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setStyleSheet("color: #6b7785;");
    layout_->addWidget(placeholder_);
  }

  // Adding the page to the layout makes the tab its parent, so deleting the tab would delete the
  // page too; RetirePage reparents the page first. Passing nullptr leaves only the placeholder
  // visible.
  void SetPage(TBaseForm* page) {
    Page = page;
    placeholder_->setVisible(page == nullptr);
    if (page) {
      layout_->addWidget(page);
      page->show();
    }
  }

  std::string Name;
  // A QPointer, so it reads null once the page has been deleted elsewhere.
  QPointer<TBaseForm> Page;
  // The open task that fills this tab's page; RetirePage takes it out and abandons it.
  std::shared_ptr<OpenTask> Task;

 private:
  QVBoxLayout* layout_;
  QLabel* placeholder_;
};

TFormCloud* FormCloud() { return g_formCloud; }

// Turns a language file's base name into a menu caption. "PortugueseBR", in any case, becomes
// "Portuguese (Br.)". A name starting with "chinese" keeps up to five of the characters that
// follow, so "ChineseTrad" gives "Chinese (Trad.)". Any other name is shown as it is.
QString LanguageCaption(const QString& baseName) {
  const QString lower = baseName.toLower();
  if (lower == "portuguesebr") return "Portuguese (Br.)";
  if (lower.left(7) == "chinese") return "Chinese (" + baseName.mid(7, 5) + ".)";
  return baseName;
}

// Creation -----------------------------------------------------------------------------------

TFormCloud::TFormCloud(QWidget* parent) : QMainWindow(parent) {
  // Set before anything else, so code reached during construction already finds this window
  // through FormCloud().
  g_formCloud = this;
  setObjectName("FormCloud");
  // The controls must exist before ApplyBuiltinTexts, which sets texts on them.
  BuildControls();
  ApplyBuiltinTexts();

  setMinimumSize(kMinWidth, kMinHeight);
  const ConnectionStore store;
  // The saved size is applied first, then the frame is centred on the primary screen's available
  // area.
  resize(store.WindowWidth(), store.WindowHeight());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  ChooseLanguage();
  // Without a primary screen, QSize() is -1 by -1, so the analytics receive "-1x-1"; otherwise
  // they receive something like "1920x1080".
  const QSize screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize();
  analytics_ = std::make_unique<TVandrelAnalytics>(
      std::to_string(screen.width()) + "x" + std::to_string(screen.height()));

  // Once the loop runs: the saved connections, then the manager when the store is (almost) empty.
  QTimer::singleShot(0, this, [this] {
    LoadSavedConnections();
    CheckEmptyStore();
  });
}

TFormCloud::~TFormCloud() {
  // Nothing may outlive what it uses: abandon every open task, let the pages cancel, and wait
  // for the tasks (serving their hand-overs to this thread meanwhile) before any page is freed.
  for (int i = TabCount() - 1; i >= 0; --i) RetirePage(TabAt(i));
  // This also reaches tasks whose pages were retired earlier, not only those of open tabs.
  for (const auto& task : openTasks_) task->Abandon();
  // A timeout of -1 waits with no time limit.
  WaitForOpenTasks(-1);
  // The retired entries, and the task references they hold, are dropped only after every task has
  // finished.
  retired_.clear();
  if (g_formCloud == this) g_formCloud = nullptr;
  analytics_.reset();  // drops the reports not sent yet
}

void TFormCloud::BuildControls() {
  setWindowIcon(AppIcon());

  // Default is the central widget; its white palette fills the area behind the tabs.
  Default = new QWidget(this);
  Default->setObjectName("Default");
  Default->setAutoFillBackground(true);
  QPalette white = Default->palette();
  white.setColor(QPalette::Window, Qt::white);
  Default->setPalette(white);
  auto* layout = new QVBoxLayout(Default);
  layout->setContentsMargins(4, 4, 4, 4);

  TabContainer_ = new QTabWidget(Default);
  TabContainer_->setObjectName("TabContainer");
  // Tabs can be closed and moved; a close request goes through TabContainerClosePage, which may
  // ask for confirmation.
  TabContainer_->setTabsClosable(true);
  TabContainer_->setMovable(true);
  TabContainer_->setDocumentMode(true);
  TabContainer_->setIconSize(QSize(16, 16));
  TabContainer_->tabBar()->setExpanding(false);
  TabContainer_->tabBar()->setElideMode(Qt::ElideRight);
  layout->addWidget(TabContainer_);
  connect(TabContainer_, &QTabWidget::tabCloseRequested, this,
          [this](int index) { TabContainerClosePage(index); });

  // The corner button lists the recently closed tabs; RebuildClosedPagesMenu enables it only while
  // that list is not empty.
  ClosedPagesButton = new QToolButton(TabContainer_);
  ClosedPagesButton->setObjectName("ClosedPages");
  ClosedPagesButton->setArrowType(Qt::DownArrow);
  ClosedPagesButton->setAutoRaise(true);
  ClosedPagesButton->setPopupMode(QToolButton::InstantPopup);
  ClosedPagesMenu = new QMenu(ClosedPagesButton);
  ClosedPagesButton->setMenu(ClosedPagesMenu);
  TabContainer_->setCornerWidget(ClosedPagesButton, Qt::TopRightCorner);
  RebuildClosedPagesMenu();

  // Image1 is a decorative picture on the tab widget that ignores the mouse and stays beneath the
  // other children. The event filter lets PlaceImage move it whenever the tab widget is resized.
  Image1 = new QLabel(TabContainer_);
  Image1->setObjectName("Image1");
  Image1->setPixmap(CloudPicture(260));
  Image1->setAttribute(Qt::WA_TransparentForMouseEvents);
  Image1->adjustSize();
  Image1->lower();
  TabContainer_->installEventFilter(this);

  // The welcome panel floats over the tab widget without a layout; PlaceImage positions it, and
  // UpdateWelcome shows it only while no tab is open.
  PanelWelcome = new QWidget(TabContainer_);
  PanelWelcome->setObjectName("PanelWelcome");
  auto* welcome = new QVBoxLayout(PanelWelcome);
  welcome->setSpacing(10);
  auto* logo = new QLabel(PanelWelcome);
  logo->setPixmap(AppIcon().pixmap(64, 64));
  logo->setAlignment(Qt::AlignCenter);
  welcome->addWidget(logo);
  lblWelcomeTitle = new QLabel(PanelWelcome);
  lblWelcomeTitle->setObjectName("lblWelcomeTitle");
  lblWelcomeTitle->setAlignment(Qt::AlignCenter);
  QFont title = lblWelcomeTitle->font();
  title.setPointSizeF(title.pointSizeF() * 1.6);
  title.setBold(true);
  lblWelcomeTitle->setFont(title);
  welcome->addWidget(lblWelcomeTitle);
  lblWelcome = new QLabel(PanelWelcome);
  lblWelcome->setObjectName("lblWelcome");
  lblWelcome->setAlignment(Qt::AlignCenter);
  lblWelcome->setWordWrap(true);
  lblWelcome->setStyleSheet("color: #55606e;");
  lblWelcome->setFixedWidth(420);
  welcome->addWidget(lblWelcome);
  btnManageConnections = new QPushButton(PanelWelcome);
  btnManageConnections->setObjectName("btnManageConnections");
  btnManageConnections->setIcon(ServiceIcon(kNewConnectionImage));
  connect(btnManageConnections, &QPushButton::clicked, this, &TFormCloud::Aggiunginuova1Click);
  welcome->addWidget(btnManageConnections, 0, Qt::AlignCenter);
  setCentralWidget(Default);

  // Menus and actions get empty texts here; ApplyBuiltinTexts fills them in and the language file
  // translates them.
  FIle1 = menuBar()->addMenu(QString());
  FIle1->setObjectName("FIle1");
  Chiudi1 = FIle1->addAction(QString(), this, &TFormCloud::Chiudi1Click);
  Chiudi1->setObjectName("Chiudi1");

  Connessioni1 = menuBar()->addMenu(QString());
  Connessioni1->setObjectName("Connessioni1");
  Aggiunginuova1 = Connessioni1->addAction(QString(), this, &TFormCloud::Aggiunginuova1Click);
  Aggiunginuova1->setObjectName("Aggiunginuova1");
  Aggiunginuova1->setIcon(ServiceIcon(kNewConnectionImage));
  // Connessioni1 keeps exactly these first two entries; LoadSavedConnections removes everything
  // after them.
  N1 = Connessioni1->addSeparator();
  N1->setObjectName("N1");

  mnuLanguage = menuBar()->addMenu(QString());
  mnuLanguage->setObjectName("mnuLanguage");

  mnuScopriVandrel = menuBar()->addAction(QString(), this, &TFormCloud::mnuScopriVandrelClick);
  mnuScopriVandrel->setObjectName("mnuScopriVandrel");

  N2 = menuBar()->addMenu(QString());
  N2->setObjectName("N2");
  mnuUsageStatistics = N2->addAction(QString());
  mnuUsageStatistics->setObjectName("mnuUsageStatistics");
  mnuUsageStatistics->setCheckable(true);
  // The check mark starts from the stored consent.
  mnuUsageStatistics->setChecked(TelemetryConsent::Enabled());
  connect(mnuUsageStatistics, &QAction::triggered, this, &TFormCloud::mnuUsageStatisticsClick);
  N2->addSeparator();
  About1 = N2->addAction(QString(), this, &TFormCloud::About1Click);
  About1->setObjectName("About1");
}

// The window's own Italian texts; a language file translates from these.
void TFormCloud::ApplyBuiltinTexts() {
  setWindowTitle(kProgramName);
  FIle1->setTitle("File");
  Chiudi1->setText("Chiudi");
  Connessioni1->setTitle("Connessioni");
  Aggiunginuova1->setText("Gestione connessioni...");
  mnuLanguage->setTitle("Lingua");
  mnuScopriVandrel->setText("Scopri Vandrel");
  N2->setTitle("?");
  mnuUsageStatistics->setText("Send anonymous usage statistics");
  About1->setText("About..");
  ClosedPagesButton->setToolTip("Closed Pages");
  ClosedPagesMenu->setTitle("Closed Pages");
  lblWelcomeTitle->setText(kProgramName);
  lblWelcome->setText("Nessuna connessione aperta. Scegliere una connessione salvata dal menu "
                      "Connessioni oppure aggiungerne una nuova.");
  btnManageConnections->setText("Gestione connessioni...");
  // The panel is resized to fit its new text before PlaceImage centres it.
  PanelWelcome->adjustSize();
  PlaceImage();
}

void TFormCloud::ChooseLanguage() {
  namespace fs = std::filesystem;
  const ConnectionStore store;
  // The stored choice is loaded only when no language file is set in memory yet.
  if (CurrentLangFile().empty()) SetCurrentLangFile(PathFrom(store.LangFile()));
  const fs::path current = CurrentLangFile();
  // A choice of the built-in Italian texts is a choice like any other: the system's language
  // must not replace it.
  const bool italianChosen = !current.empty() && IsBuiltInLanguage(current);
  if (!current.empty()) {
    std::error_code ec;
    // A built-in choice, or a file that no longer exists, leaves the current file empty; the error
    // code keeps a failing check from throwing.
    if (italianChosen || !fs::is_regular_file(current, ec)) SetCurrentLangFile({});
  }
  if (CurrentLangFile().empty() && !italianChosen) {
    // First start: the language of the system, when its file is there (never for Italian).
    const fs::path file = SystemLanguageFile();
    if (!file.empty()) {
      SetCurrentLangFile(file);
      // If the store cannot be written, the system language is still used for this run.
      try {
        store.SetLangFile(PathText(file));
      } catch (const std::exception& e) {
        ReportApplicationException(e.what());
      }
    }
  }
  // Translation runs once, on the whole window, after the choice is made.
  TranslateWindow(this);
}

void TFormCloud::CheckEmptyStore() {
  // Runs from the deferred start-up call, after LoadSavedConnections has filled the menu.
  if (ConnectionStore().Sections().size() < 2) Aggiunginuova1Click();
}

void TFormCloud::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The screen view is reported on the first show only. The language menu is rebuilt on every
  // show, so files added to the folder meanwhile appear.
  if (!shown_) {
    shown_ = true;
    analytics_->ScreenView("Client Cloud");
  }
  BuildLanguageMenu();
}

// Saved connections --------------------------------------------------------------------------

void TFormCloud::LoadSavedConnections() {
  const QList<QAction*> actions = Connessioni1->actions();
  // Walks back from the end so each removal leaves the earlier indices valid, and stops at index 2
  // to keep the manager action and the separator.
  for (qsizetype i = actions.size() - 1; i >= 2; --i) {
    Connessioni1->removeAction(actions[i]);
    delete actions[i];
  }
  const ConnectionStore store;
  // Each action captures the connection's name, not its index, so later changes to the menu do not
  // change which connection it opens.
  for (const std::string& name : store.Connections()) {
    QAction* item =
        Connessioni1->addAction(ServiceIcon(store.Service(name)), Displayed(name));
    item->setData(q(name));
    connect(item, &QAction::triggered, this, [this, name] { SavedConnectionClick(name); });
  }
}

void TFormCloud::SavedConnectionClick(const std::string& name) {
  // A connection that already has a tab is only brought to the front; no second tab is opened.
  if (const int index = TabIndex(name); index >= 0) {
    TabContainer_->setCurrentIndex(index);
    return;
  }
  const ConnectionStore store;
  // A saved connection opens with an empty ID and key, no dev mode and no old name, so a new tab
  // is added.
  Connetti(name, static_cast<int>(store.Service(name)), store.Note(name), {}, {}, false, false, {});
}

// Tabs ---------------------------------------------------------------------------------------

TabPage* TFormCloud::TabAt(int index) const {
  // Returns null for an index out of range or for a widget that is not a TabPage.
  return dynamic_cast<TabPage*>(TabContainer_->widget(index));
}

int TFormCloud::TabCount() const { return TabContainer_->count(); }

// Searches by exact name; the first match wins, and -1 means there is no such tab.
int TFormCloud::TabIndex(const std::string& name) const {
  for (int i = 0; i < TabCount(); ++i)
    if (TabAt(i)->Name == name) return i;
  return -1;
}

std::string TFormCloud::TabName(int index) const {
  const TabPage* tab = TabAt(index);
  return tab ? tab->Name : std::string();
}

TBaseForm* TFormCloud::PageAt(int index) const {
  const TabPage* tab = TabAt(index);
  return tab ? tab->Page.data() : nullptr;
}

// If OldName names an open tab, that tab is renamed to Caption and reused; otherwise a new tab is
// appended. Either way, Caption leaves the closed list and the tab becomes current. For example,
// with OldName "A", Caption "B" and tab "A" open, tab "A" is renamed "B" and its index is
// returned.
int TFormCloud::ActivateOrAddPage(const std::string& OldName, const std::string& Caption) {
  int index = OldName.empty() ? -1 : TabIndex(OldName);
  if (index >= 0) {
    TabContainer_->setCurrentIndex(index);
    TabAt(index)->Name = Caption;
    TabContainer_->setTabText(index, Displayed(Caption));
    closedPages_.removeAll(q(Caption));
    return index;
  }
  index = TabContainer_->addTab(new TabPage(Caption, TabContainer_), Displayed(Caption));
  // Depending on the style, there may be no close button on the right side, so it is checked
  // before its tooltip is set.
  if (QWidget* close = TabContainer_->tabBar()->tabButton(index, QTabBar::RightSide))
    close->setToolTip(TranslatedText("Chiudi"));
  TabContainer_->setCurrentIndex(index);
  closedPages_.removeAll(q(Caption));
  RebuildClosedPagesMenu();
  // Adding the first tab hides the welcome panel.
  UpdateWelcome();
  return index;
}

// Opens the section in a tab, starts its open task and returns it. The request carries the
// credentials and the path of the store file, whose folder is created first.
std::shared_ptr<ConnectionTask> TFormCloud::Connetti(const std::string& SectionName, int Service,
                                                     const std::string& Note, const std::string& ID,
                                                     const std::string& Key, bool DevMode,
                                                     bool /*NewConnection*/,
                                                     const std::string& OldName) {
  ConnectionRequest request;
  request.Key = Key;
  request.DevMode = DevMode;
  request.ID = ID;
  request.Note = Note;
  request.SectionName = SectionName;
  request.Service = Service;
  std::filesystem::create_directories(DataFolder());
  request.FileName = PathText(StoreFile());

  const int index = ActivateOrAddPage(OldName, SectionName);
  TabPage* tab = TabAt(index);
  TabContainer_->setTabIcon(index, ServiceIcon(Service));
  // A tab that is re-used (renamed or re-opened) gets a fresh page; the old one goes away.
  RetirePage(tab);
  // CreatePage may return null when the service has no page; the tab then shows its placeholder,
  // and the task still runs with a null page.
  TBaseForm* page = CreatePage(Service, tab);
  if (page) {
    page->SectionName = SectionName;
    // The close signal is connected only when the page's class declares it. The connection is
    // queued, so the tab is closed after the page has returned from its emit.
    if (page->metaObject()->indexOfSignal("CloseRequested()") >= 0)
      connect(page, SIGNAL(CloseRequested()), this, SLOT(PageCloseRequested()), Qt::QueuedConnection);
  }
  tab->SetPage(page);
  // The overlay stays until the page's Start, or tells why the open failed.
  if (page) page->ShowLoading();

  // The callback runs OpenTaskFinished, which sweeps finished tasks and frees the retired pages
  // they released.
  auto task = std::make_shared<OpenTask>(request, page, this, [this] { OpenTaskFinished(); });
  // The task is stored in the tab and listed before it is launched, so its end always finds it
  // listed.
  tab->Task = task;
  openTasks_.push_back(task);
  task->Launch();
  return task;
}

// Returns true without asking unless the page reports an operation in progress; otherwise it
// returns the user's answer to the question.
bool TFormCloud::ConfirmClose(const TabPage* tab) {
  // A tab without a page has nothing in progress.
  if (!tab || !tab->Page || !tab->Page->OperationInProgress()) return true;
  const QString text = TranslatedText("Sei sicuro di voler chiudere") + " \"" + q(tab->Name) + "\"?\n" +
                       TranslatedText("Le operazioni in corso saranno annullate.");
  return ShowMessage(this, MessageIcon::Question, text);
}

// Returns false only when the user declines; an index without a tab counts as closed.
bool TFormCloud::TabContainerClosePage(int index) {
  TabPage* tab = TabAt(index);
  if (!tab) return true;
  if (!ConfirmClose(tab)) return false;
  CloseTab(index);
  return true;
}

bool TFormCloud::TabOpen(const std::string& Name) const { return TabIndex(Name) >= 0; }

// The tab is made current before asking, so the question refers to the visible tab; a name with no
// tab needs no confirmation.
bool TFormCloud::ConfirmCloseTab(const std::string& Name) {
  const int index = TabIndex(Name);
  if (index < 0) return true;
  TabContainer_->setCurrentIndex(index);
  return ConfirmClose(TabAt(index));
}

// Does nothing unless OldName is open. The closed-tabs menu is rebuilt because the new name may
// have been taken off that list.
void TFormCloud::RenameTab(const std::string& OldName, const std::string& NewName) {
  if (TabIndex(OldName) < 0) return;
  const int index = ActivateOrAddPage(OldName, NewName);
  if (TBaseForm* page = PageAt(index)) page->SectionName = NewName;
  RebuildClosedPagesMenu();
}

// The order matters. The name is remembered, the tab is removed from the widget, RetirePage moves
// the page out, and only then is the tab deleted, so deleting it cannot take the page with it.
void TFormCloud::CloseTab(int index) {
  TabPage* tab = TabAt(index);
  if (!tab) return;
  RememberClosed(tab->Name);
  TabContainer_->removeTab(index);
  RetirePage(tab);
  delete tab;
  UpdateWelcome();
}

// Detaches the tab's task and page, abandons the task and cancels the page's operations.
void TFormCloud::RetirePage(TabPage* tab) {
  if (!tab) return;
  std::shared_ptr<OpenTask> task = std::move(tab->Task);
  tab->Task.reset();
  if (task) task->Abandon();
  TBaseForm* page = tab->Page.data();
  tab->Page = nullptr;
  if (!page) return;
  page->CancelOperations();
  page->hide();
  // Kept, hidden, by the window until its open task no longer uses it.
  page->setParent(this);
  // A page with no task, or whose task has already released it, is deleted at once; otherwise it
  // waits in retired_ for OpenTaskFinished.
  if (!task || task->PageReleased()) {
    delete page;
  } else {
    retired_.push_back({page, task});
  }
}

void TFormCloud::OpenTaskFinished() {
  // A task that has just handed its end over may not count as Finished yet: it stays listed
  // (the window must not go before it has returned), but its page is free to go.
  std::erase_if(openTasks_, [](const auto& t) { return t->Finished(); });
  std::erase_if(retired_, [](RetiredPage& r) {
    if (!r.task->PageReleased()) return false;
    // The page pointer may already be null; deleting null does nothing.
    delete r.page.data();
    return true;
  });
}

// Pumps events while waiting, for up to 20 ms per round followed by a 5 ms pause, so tasks that
// hand work over to this thread can finish. A negative timeout waits without limit. On timeout it
// returns false without sweeping.
bool TFormCloud::WaitForOpenTasks(int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  auto pending = [this] {
    return std::any_of(openTasks_.begin(), openTasks_.end(),
                       [](const auto& t) { return !t->Finished(); });
  };
  while (pending()) {
    if (timeoutMs >= 0 && clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  // Once every task has finished, one sweep drops them all and frees the retired pages they
  // released.
  OpenTaskFinished();
  return true;
}

void TFormCloud::PageCloseRequested() {
  // sender() is the page that emitted CloseRequested; it is matched against each tab's page
  // pointer.
  const QObject* page = sender();
  for (int i = 0; i < TabCount(); ++i) {
    if (TabAt(i)->Page == page) {
      TabContainer_->setCurrentIndex(i);
      // Goes through the same confirmation as the tab's close button.
      TabContainerClosePage(i);
      return;
    }
  }
}

// Closes a tab by name, with confirmation; unknown names are ignored.
void TFormCloud::ChiudiTab(const std::string& Name) {
  const int index = TabIndex(Name);
  if (index < 0) return;
  TabContainer_->setCurrentIndex(index);
  TabContainerClosePage(index);
}

// The list of closed tabs: reopened by name through the store, like a saved connection.
void TFormCloud::RememberClosed(const std::string& name) {
  // Most recent first, no duplicates, at most 20 names: closing A, then B, then A again gives A,
  // B.
  closedPages_.removeAll(q(name));
  closedPages_.prepend(q(name));
  while (closedPages_.size() > 20) closedPages_.removeLast();
  RebuildClosedPagesMenu();
}

void TFormCloud::RebuildClosedPagesMenu() {
  // The whole menu is rebuilt from closedPages_, with icons looked up in the store.
  ClosedPagesMenu->clear();
  const ConnectionStore store;
  for (const QString& name : closedPages_) {
    const std::string section = name.toStdString();
    QAction* item =
        ClosedPagesMenu->addAction(ServiceIcon(store.Service(section)), Displayed(section));
    // Each action captures its section name and checks the store at the moment it is triggered.
    connect(item, &QAction::triggered, this, [this, section] {
      const std::vector<std::string> names = ConnectionStore().Connections();
      if (std::find(names.begin(), names.end(), section) == names.end()) {
        // Deleted meanwhile: nothing to reopen.
        closedPages_.removeAll(q(section));
        RebuildClosedPagesMenu();
        return;
      }
      // Reopens the section like a saved connection, switching to its tab if it is already open.
      SavedConnectionClick(section);
    });
  }
  ClosedPagesButton->setEnabled(!closedPages_.isEmpty());
}

// Closing ------------------------------------------------------------------------------------

bool TFormCloud::FormCloseQuery() {
  // Walks from the last tab down, so closing one tab does not shift the indices still to visit;
  // the first refusal stops the walk and keeps the remaining tabs.
  for (int i = TabCount() - 1; i >= 0; --i) {
    TabContainer_->setCurrentIndex(i);
    if (!TabContainerClosePage(i)) return false;
  }
  return true;
}

void TFormCloud::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  // A store that cannot be written must not keep the window open.
  try {
    SaveWindowSize();
  } catch (const std::exception& e) {
    ReportApplicationException(e.what());
  }
  // Each store write is tried on its own, so a failure to save the size does not skip erasing the
  // restore section.
  try {
    EraseRestoreSection();
  } catch (const std::exception& e) {
    ReportApplicationException(e.what());
  }
  event->accept();
}

void TFormCloud::Chiudi1Click() {
  // The size is saved here and, when the close is accepted, again in closeEvent.
  try {
    SaveWindowSize();
  } catch (const std::exception& e) {
    ReportApplicationException(e.what());
  }
  close();
}

void TFormCloud::SaveWindowSize() {
  // The data folder is created before the store is written.
  std::filesystem::create_directories(DataFolder());
  ConnectionStore().SetWindowSize(width(), height());
}

void TFormCloud::EraseRestoreSection() { ConnectionStore().EraseRestoreSection(); }

// Other menus --------------------------------------------------------------------------------

void TFormCloud::Aggiunginuova1Click() {
  // Shown modally; the manager receives this window in both arguments.
  TfNewConnection manager(this, this);
  manager.exec();
}

void TFormCloud::About1Click() {
  TfAbout about(this);
  about.exec();
}

void TFormCloud::mnuScopriVandrelClick() {
  // Opens the web site address configured in the About section.
  QDesktopServices::openUrl(QUrl(q(BuildConfig::Value("About", "WebSite"))));
}

void TFormCloud::mnuUsageStatisticsClick(bool checked) {
  try {
    // Whether or not storing succeeds, the check mark is then reset from Enabled(), so it shows
    // what is stored rather than the click.
    TelemetryConsent::Set(checked);
  } catch (const std::exception& e) {
    ReportApplicationException(e.what());
  }
  mnuUsageStatistics->setChecked(TelemetryConsent::Enabled());
}

void TFormCloud::BuildLanguageMenu() {
  const QDir folder(q(PathText(LanguageFolder())));
  // Without a language folder, the menu is hidden.
  if (!folder.exists()) {
    mnuLanguage->menuAction()->setVisible(false);
    return;
  }
  mnuLanguage->menuAction()->setVisible(true);
  mnuLanguage->clear();
  // Only the current file's name is compared with the folder's entries; an empty current file
  // means the built-in texts.
  const QString current = q(PathText(CurrentLangFile().filename()));
  auto addItem = [this](const QString& base, const QString& caption, bool checked) {
    QAction* item = mnuLanguage->addAction(caption);
    item->setObjectName("mnuLang" + base);
    item->setCheckable(true);
    item->setChecked(checked);
    // The first seven characters of the object name are the "mnuLang" prefix, so mid(7) gives the
    // base back: "mnuLangGerman" gives "German".
    connect(item, &QAction::triggered, this, [this, item] { LanguageItemClick(item->objectName().mid(7)); });
  };
  // The built-in texts come first; an installed Italian.ubl stands for them and is not listed again.
  addItem(kItalianBase, QString::fromUtf8("Italiano"), current.isEmpty());
  const QStringList files = folder.entryList(QStringList("*.ubl"), QDir::Files | QDir::Hidden |
                                                                       QDir::System,
                                             QDir::Name | QDir::IgnoreCase);
  for (const QString& file : files) {
    // Drops the four-character ".ubl" suffix: "German.ubl" gives "German".
    const QString base = file.left(file.size() - 4);
    if (base.compare(kItalianBase, Qt::CaseInsensitive) == 0) continue;
    // The check mark goes to the entry whose file name matches the current file's, ignoring case.
    addItem(base, LanguageCaption(base), file.compare(current, Qt::CaseInsensitive) == 0);
  }
}

void TFormCloud::LanguageItemClick(const QString& baseName) {
  const std::filesystem::path file =
      LanguageFolder() / PathFrom((baseName + ".ubl").toStdString());
  // Italian.ubl stands for the built-in texts; stored, it keeps the system's language away.
  SetCurrentLangFile(IsBuiltInLanguage(file) ? std::filesystem::path() : file);
  // From the built-in texts, so that any language (Italian too) replaces the previous one.
  ApplyBuiltinTexts();
  TranslateWindow(this);
  // The path is stored even for the built-in texts.
  ConnectionStore().SetLangFile(PathText(file));
  // Rebuilt last, so the check mark moves to the new choice.
  BuildLanguageMenu();
}

// Layout -------------------------------------------------------------------------------------

void TFormCloud::PlaceImage() {
  const QSize area = TabContainer_->size();
  // The image sits at the bottom right, 24 pixels from the right edge and 20 from the bottom,
  // behind the tabs.
  Image1->move(area.width() - Image1->width() - 24, area.height() - Image1->height() - 20);
  Image1->lower();
  PanelWelcome->adjustSize();
  // The panel is centred horizontally and raised by a tenth of the height: in an 800 by 500 area,
  // a 440 by 200 panel goes to 180, 100.
  PanelWelcome->move((area.width() - PanelWelcome->width()) / 2,
                     (area.height() - PanelWelcome->height()) / 2 - area.height() / 10);
  UpdateWelcome();
}

void TFormCloud::UpdateWelcome() { PanelWelcome->setVisible(TabContainer_->count() == 0); }

void TFormCloud::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  PlaceImage();
}

bool TFormCloud::eventFilter(QObject* watched, QEvent* event) {
  // Reacts only to the tab widget's resizes; every event still goes on to the base filter.
  if (watched == TabContainer_ && event->type() == QEvent::Resize) PlaceImage();
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace vandrel
