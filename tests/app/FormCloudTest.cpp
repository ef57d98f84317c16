/*
 * Tests the main window: which saved connections its menu lists, how opening one builds a tab and
 * hands a page its stored credentials, how closing tabs or the window asks about busy pages and
 * frees them, how the connection manager's edits reach open tabs, and how the language menu and
 * the stored language choice behave. The fixture swaps each service's page creator for FakePage,
 * so connections run without any service behind them. TestWindow counts requests to show the
 * manager and opens the real modal dialog only when realManager is set.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "app/FakePage.h"
#include "app/About.h"
#include "app/FormCloud.h"
#include "dialogs/NewConnection.h"
#include "dialogs/ShellFixture.h"
#include "pages/PageFactory.h"
#include "store/HugeIniFile.h"

namespace vandrel {
namespace {

using test::FakePage;
// Service numbers as stored in each section's Service key and as passed to SetPageCreator; kS3 is
// 4, so the fixture loops over five services.
constexpr int kGoogle = 0, kOneDrive = 1, kDropbox = 2, kAzure = 3, kS3 = 4;

class TestWindow : public TFormCloud {
 public:
  // Runs the window's own handler, which opens the modal manager, only when realManager is set.
  void Aggiunginuova1Click() override {
    ++managerShown;
    if (realManager) TFormCloud::Aggiunginuova1Click();
  }
  int managerShown = 0;
  bool realManager = false;
};

class FormCloudTest : public test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    for (int service = 0; service < 5; ++service) {
      SetPageCreator(service, [this](QWidget* parent) {
        auto* page = new FakePage(parent);
        // The hold flag is copied when the page is made, so a test must set holdConnections before
        // it clicks a saved item.
        page->holdConnection = holdConnections;
        // Guarded pointers to every page made, kept even after the pages are freed, so the
        // vector's size counts creations.
        pages.push_back(page);
        return page;
      });
    }
  }
  void TearDown() override {
    // The window is destroyed first, so its pages and open tasks end before the creators are
    // cleared with empty functions.
    window.reset();
    for (int service = 0; service < 5; ++service) SetPageCreator(service, {});
    ShellFixture::TearDown();
  }

  TestWindow& OpenWindow() {
    window = std::make_unique<TestWindow>();
    // Lets startup work queued on the event loop run before the test inspects the window, such as
    // the manager opening by itself.
    ProcessEvents();
    return *window;
  }
  void SaveS3(const std::string& name, const std::string& id = "AKIA", const std::string& key = "secret") {
    // Credentials are stored encrypted, as the window reads them; with the defaults a section
    // opens with ID "AKIA" and key "secret".
    Store().WriteString(name, "Username", EncryptText(id));
    Store().WriteString(name, "Password", EncryptText(key));
    Store().WriteInteger(name, "Service", kS3);
  }
  std::vector<QString> SavedItems() const {
    std::vector<QString> names;
    const QList<QAction*> actions = window->ConnectionsMenu()->actions();
    // The first two actions of the connections menu are not saved connections, so the listing
    // starts at index 2.
    for (qsizetype i = 2; i < actions.size(); ++i) names.push_back(actions[i]->text());
    return names;
  }
  void ClickSaved(const std::string& name) {
    // Matches the action's data, which holds the raw section name, rather than its text, where an
    // ampersand is doubled ("R&D" shows as "R&&D").
    for (QAction* a : window->ConnectionsMenu()->actions())
      if (a->data().toString() == QString::fromStdString(name)) return a->trigger();
    ADD_FAILURE() << "no menu item " << name;
  }
  std::vector<std::string> TabNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < window->TabCount(); ++i) names.push_back(window->TabName(i));
    return names;
  }
  // Null for a tab without a page or with a page that is not a FakePage, as the dynamic_cast
  // fails.
  FakePage* Page(int index) { return dynamic_cast<FakePage*>(window->PageAt(index)); }

  std::unique_ptr<TestWindow> window;
  std::vector<QPointer<FakePage>> pages;
  bool holdConnections = false;
};

TEST_F(FormCloudTest, ManagerOpensByItselfOnlyWhenTheStoreHoldsFewerThanTwoSections) {
  // With zero or one section the manager opens by itself. A Settings section counts toward the
  // two, so {"Settings", "Only"} keeps it closed.
  const struct {
    std::vector<std::string> sections;
    bool opens;
  } cases[] = {
      {{}, true},
      {{"Only"}, true},
      {{"Settings", "Only"}, false},
      {{"A", "B"}, false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty store; sections left from the previous case would otherwise
    // count.
    std::filesystem::remove(StoreFile());
    for (const std::string& s : c.sections) Store().WriteString(s, "Note", "x");
    OpenWindow();
    EXPECT_EQ(window->managerShown, c.opens ? 1 : 0) << c.sections.size();
  }
}

TEST_F(FormCloudTest, FirstRunSizeAndTheRealManagerDialog) {
  TestWindow& w = OpenWindow();
  EXPECT_EQ(w.height(), 504);
  EXPECT_EQ(w.width(), 813);  // 802 asked, widened to the minimum
  EXPECT_TRUE(SavedItems().empty());

  // The real dialog is modal; closing it rebuilds the menu from the store.
  bool sawManager = false;
  // The modal dialog runs its own event loop, so a 10 ms timer is what reaches it. The timer
  // writes a section while the dialog is open and then rejects the dialog; the check afterwards
  // shows the menu is rebuilt from the store even on cancel.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* dlg = dynamic_cast<TfNewConnection*>(QApplication::activeModalWidget())) {
      sawManager = dlg->isModal();
      Store().WriteInteger("Added meanwhile", "Service", kS3);
      dlg->reject();
    }
  });
  poll.start(10);
  w.realManager = true;
  w.Aggiunginuova1Click();
  EXPECT_TRUE(sawManager);
  EXPECT_EQ(SavedItems(), std::vector<QString>{"Added meanwhile"});
}

TEST_F(FormCloudTest, SavedConnectionMenuSkipsReservedSectionsAndKeepsAmpersands) {
  // The menu leaves out Settings and "Vandrel - Restore". "No service" has no Service key yet
  // still appears, without an icon, while "R&D" gets one.
  Store().WriteInteger("Settings", "Width", 900);
  SaveS3("R&D");
  Store().WriteString("Vandrel - Restore", "Job", "1");
  Store().WriteString("No service", "Note", "n");
  OpenWindow();
  EXPECT_EQ(SavedItems(), (std::vector<QString>{"R&&D", "No service"}));
  EXPECT_FALSE(window->ConnectionsMenu()->actions()[2]->icon().isNull());
  EXPECT_TRUE(window->ConnectionsMenu()->actions()[3]->icon().isNull());

  ClickSaved("R&D");
  ASSERT_EQ(TabNames(), std::vector<std::string>{"R&D"});
  // The open finishes asynchronously, so the test polls until Start has been called once.
  ASSERT_TRUE(WaitFor([&] { return Page(0) && Page(0)->started == 1; }));
  EXPECT_EQ(Page(0)->Request().SectionName, "R&D");
}

TEST_F(FormCloudTest, ASavedConnectionWhoseTabIsOpenIsActivatedNotOpenedTwice) {
  SaveS3("A");
  SaveS3("B", "AKIA-B", "secret-B");
  OpenWindow();
  ClickSaved("A");
  ClickSaved("B");
  // Clicking "A" while its tab is open activates tab 0 instead of making a third page.
  EXPECT_EQ(window->TabContainer()->currentIndex(), 1);
  ClickSaved("A");
  EXPECT_EQ(TabNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(window->TabContainer()->currentIndex(), 0);
  EXPECT_EQ(pages.size(), 2u);

  ASSERT_TRUE(WaitFor([&] { return Page(1)->started == 1; }));
  // The request carries the decrypted ID and key and the store file's path, and Start is called on
  // the UI thread.
  const ConnectionRequest r = Page(1)->Request();
  EXPECT_EQ(r.ID, "AKIA-B");
  EXPECT_EQ(r.Key, "secret-B");
  EXPECT_EQ(r.FileName, StoreFile().string());
  EXPECT_TRUE(Page(1)->startedOnUiThread);
}

TEST_F(FormCloudTest, OpenTaskHandsEachServiceItsStoredCredentials) {
  // A 5000-character token checks that long values survive encryption and storage whole.
  Store().WriteString("G", "Token", EncryptText(std::string(5000, 'g')));
  Store().WriteInteger("G", "Service", kGoogle);
  const std::string oneDrive = EncryptText("refresh-token");
  // The OneDrive refresh token is split across RefreshToken (first 10 characters) and
  // RefreshToken2 (the rest) and must come back joined.
  Store().WriteString("O", "RefreshToken", oneDrive.substr(0, 10));
  Store().WriteString("O", "RefreshToken2", oneDrive.substr(10));
  Store().WriteInteger("O", "Service", kOneDrive);
  Store().WriteString("D", "Token", EncryptText("dropbox-token"));
  // Stored with a decimal comma, "45123,5", and read as 45123.5.
  Store().WriteString("D", "TokenExpiration", "45123,5");
  Store().WriteInteger("D", "Service", kDropbox);
  Store().WriteString("Z", "Username", EncryptText("account"));
  Store().WriteString("Z", "Password", "");
  // DevStorage true becomes the request's DevMode.
  Store().WriteBool("Z", "DevStorage", true);
  Store().WriteInteger("Z", "Service", kAzure);
  OpenWindow();
  // Pages are made in click order, so Page(0) to Page(3) match G, O, D and Z.
  for (const char* name : {"G", "O", "D", "Z"}) ClickSaved(name);
  ASSERT_TRUE(WaitFor([&] {
    for (int i = 0; i < 4; ++i)
      if (!Page(i) || Page(i)->started != 1) return false;
    return true;
  }));
  EXPECT_EQ(Page(0)->Request().Token, std::string(5000, 'g'));
  EXPECT_EQ(Page(1)->Request().Token, "refresh-token");
  EXPECT_EQ(Page(2)->Request().Token, "dropbox-token");
  EXPECT_DOUBLE_EQ(Page(2)->Request().TokenExpiration, 45123.5);
  EXPECT_EQ(Page(3)->Request().ID, "account");
  EXPECT_EQ(Page(3)->Request().Key, "");  // empty stays empty, never decrypted
  EXPECT_TRUE(Page(3)->Request().DevMode);
}

TEST_F(FormCloudTest, AValueThatDoesNotDecryptEndsTheOpenWithoutStart) {
  // A username that cannot be decrypted: the tab still opens, but Start is never called.
  Store().WriteString("Bad", "Username", "not base64 !");
  Store().WriteInteger("Bad", "Service", kS3);
  OpenWindow();
  ClickSaved("Bad");
  // True once the open tasks have ended within 5000 ms.
  ASSERT_TRUE(window->WaitForOpenTasks(5000));
  EXPECT_EQ(TabNames(), std::vector<std::string>{"Bad"});
  EXPECT_EQ(Page(0)->started, 0);
  // The tab is not left blank: it names the connection and says why it did not open.
  EXPECT_TRUE(Page(0)->OpenFailureShown());
  EXPECT_FALSE(Page(0)->LoadingShown());
  EXPECT_EQ(Page(0)->OpenFailureText(),
            "Impossibile aprire la connessione \"Bad\":\nLe credenziali salvate non possono essere lette: "
            "inserirle di nuovo in Gestione connessioni.");
}

TEST_F(FormCloudTest, ClosingWithABusyTabAsksOnceAndNoKeepsThatTabAndThoseBefore) {
  for (const char* name : {"A", "B", "C"}) SaveS3(name);
  Store().WriteString("Vandrel - Restore", "Job", "1");
  OpenWindow();
  for (const char* name : {"A", "B", "C"}) ClickSaved(name);
  ASSERT_TRUE(window->WaitForOpenTasks(5000));
  // Only the middle tab is busy.
  Page(1)->busy = true;

  // One answer is queued: the question about "B" gets No.
  answers = {false};
  EXPECT_FALSE(window->close());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, MessageIcon::Question);
  EXPECT_EQ(messages[0].text,
            "Sei sicuro di voler chiudere \"B\"?\nLe operazioni in corso saranno annullate.");
  // Tabs close from the last one back: "C" is not busy and closes without a question, and the No
  // for "B" stops the close there, keeping "A" and "B". The restore section stays while the close
  // is refused.
  EXPECT_EQ(TabNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(Store().SectionExists("Vandrel - Restore"));
  EXPECT_EQ(window->ClosedPages(), QStringList{"C"});

  EXPECT_TRUE(window->close());  // Yes this time
  // After a close that succeeds no tabs remain, the restore section is removed, the window's size
  // is saved under Settings, and every page is eventually freed.
  EXPECT_EQ(window->TabCount(), 0);
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_FALSE(Store().SectionExists("Vandrel - Restore"));
  EXPECT_EQ(Store().ReadInteger("Settings", "Width", 0), window->width());
  EXPECT_EQ(Store().ReadInteger("Settings", "Height", 0), window->height());
  EXPECT_TRUE(WaitFor([] { return FakePage::alive == 0; }));
}

TEST_F(FormCloudTest, ClosingATabWhileItsConnectionRunsCancelsItAndFreesThePageAfterwards) {
  SaveS3("Slow");
  SaveS3("Other");
  // Makes each page's Connection block until it is cancelled or released.
  holdConnections = true;
  OpenWindow();
  ClickSaved("Slow");
  QPointer<FakePage> page = Page(0);
  // Waits until the connection is actually blocked inside Connection.
  ASSERT_TRUE(page->WaitConnected());
  EXPECT_TRUE(page->LoadingShown()) << "the page shows its loading overlay while it connects";
  EXPECT_TRUE(window->TabContainerClosePage(0));  // not busy: no question
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(window->TabCount(), 0);
  // Closing cancels the page, which lets Connection return; the page is freed only after its task
  // ends, hence the waits.
  ASSERT_TRUE(window->WaitForOpenTasks(5000));
  EXPECT_TRUE(WaitFor([&] { return page.isNull(); }));
  EXPECT_EQ(FakePage::alive, 0);

  // The window itself going away while a connection is in progress waits for it.
  ClickSaved("Other");
  ASSERT_TRUE(Page(0)->WaitConnected());
  window.reset();
  // No page is alive right after reset, so the window's destructor does not return before the held
  // connection has ended and its page is freed.
  EXPECT_EQ(FakePage::alive, 0);
}

TEST_F(FormCloudTest, APageRetiredWhileItsConnectionRunsIsFreedWhenTheTaskEnds) {
  // The window only waits in its event loop; nothing else asks about the open tasks. The task
  // hands its end to the window the moment it leaves the page, which may be before the task
  // itself has returned; the retired page must go all the same.
  SaveS3("Slow");
  holdConnections = true;
  OpenWindow();
  // Twenty rounds repeat the race between the task handing its end to the window and the task
  // returning.
  for (int round = 0; round < 20; ++round) {
    ClickSaved("Slow");
    QPointer<FakePage> page = Page(0);
    ASSERT_TRUE(page->WaitConnected());
    ASSERT_TRUE(window->TabContainerClosePage(0));  // cancels, which lets the connection end
    // Only a nested event loop runs here, with no WaitForOpenTasks or WaitFor, so events alone
    // must free the page. The 1 ms poll quits as soon as the page is gone, and the 3 s single shot
    // bounds the wait.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (page.isNull()) loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(page.isNull()) << "round " << round;
  }
  EXPECT_EQ(FakePage::alive, 0);
}

TEST_F(FormCloudTest, ATabWithoutAPageClosesWithoutAsking) {
  // Neither section has a Service key, so opening "Unknown" makes a tab with no page.
  Store().WriteString("Unknown", "Note", "no service");
  Store().WriteString("Other", "Note", "");
  OpenWindow();
  ClickSaved("Unknown");
  EXPECT_EQ(window->PageAt(0), nullptr);
  // Closes by name; with no page there is nothing to ask about.
  window->ChiudiTab("Unknown");
  EXPECT_EQ(window->TabCount(), 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(FormCloudTest, AzureDeveloperModeFromTheManagerIsSavedEncrypted) {
  Store().WriteInteger("Settings", "Width", 900);
  SaveS3("Existing");
  OpenWindow();
  TfNewConnection manager(window.get(), window.get());
  manager.AddEntry();
  manager.NameBox()->setText("Emulator");
  manager.ServiceBox()->setCurrentIndex(kAzure);
  // Developer mode fills in the emulator's account name and the key from BuildConfig's Azure
  // DevAccountKey; both are stored encrypted.
  manager.DevModeBox()->click();
  manager.ConfirmEntry();
  ASSERT_TRUE(window->WaitForOpenTasks(5000));

  const std::string key = BuildConfig::Value("Azure", "DevAccountKey");
  const std::string storedName = Store().ReadString("Emulator", "Username");
  // The stored value differs from the plain name yet decrypts to it.
  EXPECT_NE(storedName, "devstoreaccount1");
  EXPECT_EQ(DecryptText(storedName), "devstoreaccount1");
  EXPECT_EQ(DecryptText(Store().ReadString("Emulator", "Password")), key);
  EXPECT_EQ(Store().ReadString("Emulator", "DevStorage"), "1");
  EXPECT_EQ(Store().ReadInteger("Emulator", "Service", -1), kAzure);
  // Confirming a new entry also opens it in a tab.
  ASSERT_EQ(TabNames(), std::vector<std::string>{"Emulator"});
  EXPECT_TRUE(Page(0)->Request().DevMode);
  EXPECT_EQ(Page(0)->Request().Key, key);
}

TEST_F(FormCloudTest, RenamingKeepsTheEncryptedTokenAndLimitAndRenamesTheOpenTab) {
  Store().WriteString("Drive", "Token", EncryptText("google-token"));
  Store().WriteInteger("Drive", "Limit", 64000);
  Store().WriteInteger("Drive", "Service", kGoogle);
  SaveS3("Other");
  OpenWindow();
  ClickSaved("Drive");
  ClickSaved("Other");
  ASSERT_TRUE(window->WaitForOpenTasks(5000));
  // A guarded pointer lets the test check afterwards that the rename kept the same page object.
  QPointer<FakePage> oldPage = Page(0);

  TfNewConnection manager(window.get(), window.get());
  ASSERT_TRUE(manager.SelectByName("Drive"));
  manager.NameBox()->setText("Drive (work)");
  manager.ConfirmEntry();
  ASSERT_TRUE(window->WaitForOpenTasks(5000));

  EXPECT_EQ(TabNames(), (std::vector<std::string>{"Drive (work)", "Other"}));
  EXPECT_EQ(window->TabContainer()->tabText(0), "Drive (work)");
  EXPECT_EQ(DecryptText(Store().ReadString("Drive (work)", "Token")), "google-token");
  EXPECT_EQ(Store().ReadInteger("Drive (work)", "Limit", 0), 64000);
  EXPECT_FALSE(Store().SectionExists("Drive"));
  // A new name does not take the connection down: the same page goes on under the new name.
  EXPECT_EQ(Page(0), oldPage.data());
  EXPECT_FALSE(oldPage->cancelled);
  EXPECT_EQ(Page(0)->SectionName, "Drive (work)");
}

// "Modifica" re-opens an open tab only for what its connection uses, and asks first when the tab
// is busy, as closing it does; new S3 keys go into the record, which keeps its limit and note.
TEST_F(FormCloudTest, EditingAnOpenConnectionReopensItsTabOnlyForNewCredentialsAndAsksWhenBusy) {
  SaveS3("Bucket", "AKIA1", "secret1");
  Store().WriteInteger("Bucket", "Limit", 7000);
  Store().WriteString("Bucket", "Note", "kept");
  SaveS3("Other");
  OpenWindow();
  ClickSaved("Bucket");
  ASSERT_TRUE(window->WaitForOpenTasks(5000));
  QPointer<FakePage> first = Page(0);
  first->busy = true;

  TfNewConnection manager(window.get(), window.get());
  ASSERT_TRUE(manager.SelectByName("Bucket"));
  // Confirming with nothing changed neither asks nor reopens the tab.
  manager.ConfirmEntry();  // nothing changed
  manager.NameBox()->setText("Bucket (eu)");
  // Only the name changes, so the busy tab is renamed without a question.
  manager.ConfirmEntry();  // a new name only: the tab is renamed
  ASSERT_TRUE(window->WaitForOpenTasks(5000));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(Page(0), first.data());
  EXPECT_FALSE(first->cancelled);
  EXPECT_EQ(TabNames(), std::vector<std::string>{"Bucket (eu)"});
  EXPECT_EQ(first->SectionName, "Bucket (eu)");

  // New keys: the busy tab asks; No keeps the tab and the stored keys.
  ASSERT_TRUE(manager.SelectByName("Bucket (eu)"));
  // The key is what the connection uses, so the busy tab must ask before it is reopened.
  manager.AccountKeyBox()->setText("secret2");
  answers = {false};
  manager.ConfirmEntry();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text,
            "Sei sicuro di voler chiudere \"Bucket (eu)\"?\nLe operazioni in corso saranno annullate.");
  EXPECT_EQ(Page(0), first.data());
  EXPECT_FALSE(first->cancelled);
  // No rejects the whole edit: the stored password is still the old one.
  EXPECT_EQ(DecryptText(Store().ReadString("Bucket (eu)", "Password")), "secret1");

  // The new key is still in the box; with no answer queued this confirm closes the busy tab.
  manager.ConfirmEntry();  // Yes
  ASSERT_TRUE(window->WaitForOpenTasks(5000));
  // The old page is freed and a new page opens with "secret2", while Limit and Note stay in the
  // record.
  ASSERT_TRUE(WaitFor([&] { return first.isNull(); }));
  ASSERT_EQ(TabNames(), std::vector<std::string>{"Bucket (eu)"});
  EXPECT_EQ(Page(0)->Request().Key, "secret2");
  EXPECT_EQ(DecryptText(Store().ReadString("Bucket (eu)", "Password")), "secret2");
  EXPECT_EQ(Store().ReadInteger("Bucket (eu)", "Limit", 0), 7000);
  EXPECT_EQ(Store().ReadString("Bucket (eu)", "Note"), "kept");
}

// A page that can ask for its own tab to be closed, as pages do after a logout.
class ClosingPage : public FakePage {
  Q_OBJECT
 public:
  using FakePage::FakePage;
 signals:
  void CloseRequested();
};

TEST_F(FormCloudTest, APageAskingToCloseClosesItsOwnTab) {
  SaveS3("A");
  SaveS3("B");
  // Replaces only the S3 creator. These pages are not recorded in pages, but Page() still finds
  // them because ClosingPage derives from FakePage.
  SetPageCreator(kS3, [](QWidget* parent) { return new ClosingPage(parent); });
  OpenWindow();
  ClickSaved("A");
  ClickSaved("B");
  ASSERT_TRUE(window->WaitForOpenTasks(5000));
  auto* first = static_cast<ClosingPage*>(window->PageAt(0));
  // The tab may close after the emit returns, so the test polls for it.
  emit first->CloseRequested();
  ASSERT_TRUE(WaitFor([&] { return window->TabCount() == 1; }));
  EXPECT_EQ(TabNames(), std::vector<std::string>{"B"});
}

TEST(LanguageCaption, SpecialNamesGetTheirCaptions) {
  const struct {
    const char* base;
    const char* caption;
  } cases[] = {
      {"ChineseTrad", "Chinese (Trad.)"},
      {"ChineseSimpl", "Chinese (Simpl.)"},
      {"PortugueseBr", "Portuguese (Br.)"},
      {"portuguesebr", "Portuguese (Br.)"},
      {"German", "German"},
  };
  // Special base names match in any case ("portuguesebr"); any other name is its own caption.
  for (const auto& c : cases) EXPECT_EQ(LanguageCaption(c.base), c.caption) << c.base;
}

TEST_F(FormCloudTest, LanguageMenuListsTheLanguageFilesAndRemembersTheChoice) {
  Store().WriteString("A", "Note", "");
  Store().WriteString("B", "Note", "");
  OpenWindow();
  window->BuildLanguageMenu();
  // Without a language folder the menu's action is hidden.
  EXPECT_FALSE(window->LanguageMenu()->menuAction()->isVisible());  // no language folder

  std::filesystem::create_directories(LanguageFolder());
  // "notes.txt" is not a .ubl file and is left out.
  for (const char* file : {"PortugueseBr.ubl", "ChineseTrad.ubl", "German.ubl", "notes.txt"})
    std::ofstream(LanguageFolder() / file) << "[MSG_BOX]\n";
  window->BuildLanguageMenu();
  EXPECT_TRUE(window->LanguageMenu()->menuAction()->isVisible());
  QStringList captions, names;
  for (QAction* a : window->LanguageMenu()->actions()) {
    captions << a->text();
    names << a->objectName();
  }
  // Italiano comes first, then the files in alphabetical order; object names are "mnuLang" plus
  // the file's base name, with Italian for the built-in entry.
  EXPECT_EQ(captions, (QStringList{"Italiano", "Chinese (Trad.)", "German", "Portuguese (Br.)"}));
  EXPECT_EQ(names, (QStringList{"mnuLangItalian", "mnuLangChineseTrad", "mnuLangGerman", "mnuLangPortugueseBr"}));
  EXPECT_TRUE(window->LanguageMenu()->actions()[0]->isChecked());

  window->LanguageMenu()->actions()[2]->trigger();
  EXPECT_EQ(CurrentLangFile(), LanguageFolder() / "German.ubl");
  // Choosing German sets the current language file and stores its full path under Settings
  // LangFile.
  EXPECT_EQ(Store().ReadString("Settings", "LangFile"), (LanguageFolder() / "German.ubl").string());
  EXPECT_TRUE(window->LanguageMenu()->actions()[2]->isChecked());

  // Back to the built-in texts, and the choice is stored.
  window->LanguageMenu()->actions()[0]->trigger();
  EXPECT_TRUE(CurrentLangFile().empty());
  // Italiano clears the current file but stores the path of Italian.ubl, which records an explicit
  // choice.
  EXPECT_EQ(Store().ReadString("Settings", "LangFile"), (LanguageFolder() / "Italian.ubl").string());
  EXPECT_TRUE(window->LanguageMenu()->actions()[0]->isChecked());
}

// The system's language is chosen only while nothing is stored: an Italian choice stays.
TEST_F(FormCloudTest, AStoredItalianChoiceIsKeptOnANonItalianSystem) {
  const char* previous = std::getenv("LC_ALL");
  const std::string saved = previous ? previous : "";
  // Sets an English locale so the system language differs from Italian; the previous value is
  // restored at the end.
  setenv("LC_ALL", "en_US.UTF-8", 1);
  std::filesystem::create_directories(LanguageFolder());
  // An English.ubl file must exist for the system language to be picked.
  std::ofstream(LanguageFolder() / "English.ubl") << "[MSG_BOX]\n";
  Store().WriteString("A", "Note", "");
  // Two sections keep the manager from opening by itself when the window opens.
  Store().WriteString("B", "Note", "");

  const std::string italian = (LanguageFolder() / "Italian.ubl").string();
  // A stored Italian path with no Italian.ubl file present still means the built-in texts and is
  // not replaced.
  Store().WriteString("Settings", "LangFile", italian);
  OpenWindow();
  EXPECT_TRUE(CurrentLangFile().empty());
  EXPECT_EQ(Store().ReadString("Settings", "LangFile"), italian);

  Store().DeleteKey("Settings", "LangFile");
  SetCurrentLangFile({});
  OpenWindow();  // nothing stored: the system's language
  EXPECT_EQ(CurrentLangFile(), LanguageFolder() / "English.ubl");
  window->BuildLanguageMenu();
  window->LanguageMenu()->actions()[0]->trigger();  // Italiano
  // Two restarts check that the explicit Italian choice holds each time.
  for (int start = 0; start < 2; ++start) {
    SetCurrentLangFile({});
    OpenWindow();
    EXPECT_TRUE(CurrentLangFile().empty()) << "start " << start;
    EXPECT_EQ(Store().ReadString("Settings", "LangFile"), italian);
  }
  if (previous) setenv("LC_ALL", saved.c_str(), 1); else unsetenv("LC_ALL");
}

TEST_F(FormCloudTest, AStoredItalianOrMissingLanguageFileMeansTheBuiltInTexts) {
  std::filesystem::create_directories(LanguageFolder());
  std::ofstream(LanguageFolder() / "Italian.ubl") << "[MSG_BOX]\n";
  // Italian.ubl exists here yet still means the built-in texts; Gone.ubl does not exist and also
  // falls back. Neither stored path is rewritten.
  for (const std::string file : {"Italian.ubl", "Gone.ubl"}) {
    const std::string stored = (LanguageFolder() / file).string();
    Store().WriteString("Settings", "LangFile", stored);
    // Conn and Settings make two sections, so the manager stays closed.
    Store().WriteString("Conn", "Note", "");
    SetCurrentLangFile({});
    OpenWindow();
    EXPECT_TRUE(CurrentLangFile().empty()) << file;
    EXPECT_EQ(Store().ReadString("Settings", "LangFile"), stored) << "not rewritten";
  }
}


// The about box names the program as the main window's title does and shows the build's version.
TEST_F(FormCloudTest, TheAboutBoxNamesTheProgramAsTheWindowDoesWithItsVersion) {
  OpenWindow();
  TfAbout about(window.get());
  EXPECT_EQ(about.findChild<QLabel*>("lblProduct")->text(), window->windowTitle());
  // The version must be three dot-separated numbers, and the version label must end with it.
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(ProgramVersion()).hasMatch())
      << ProgramVersion().toStdString();
  EXPECT_TRUE(about.findChild<QLabel*>("lblVersion")->text().endsWith(ProgramVersion()));
}

}  // namespace
}  // namespace vandrel

#include "FormCloudTest.moc"
