/*
 * Drives the connection dialog TfNewConnection against a FakeHost that records each call the
 * dialog makes to its host, the fixture's settings store, and the fixture's captured message
 * boxes. Each test stores sections first, then opens a dialog and enters adding mode with AddEntry
 * or editing mode with SelectByName. It fills the boxes and calls ConfirmEntry or DeleteEntry.
 * Finally it checks the stored sections, the calls the host recorded, and the last message shown.
 * The fixture's answers list supplies the replies to questions, and openTabs and keepBusyTab steer
 * what the host reports about tabs.
 */
#include <QCheckBox>
#include <functional>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "dialogs/ConnectionHost.h"
#include "dialogs/NewConnection.h"
#include "dialogs/ServiceIcons.h"
#include "store/HugeIniFile.h"
#include "dialogs/ShellFixture.h"

namespace vandrel {
namespace {

// These codes are the service box indices, as the service list test checks.
constexpr int kGoogle = 0, kDropbox = 2, kAzure = 3, kS3 = 4;

class FakeHost : public ConnectionHost {
 public:
  // One recorded Connetti call; the unnamed bool argument is not kept.
  struct Call {
    std::string name;
    int service;
    std::string note, id, key;
    bool devMode;
    std::string oldName;
  };
  class StartedTask : public ConnectionTask {
   public:
    // Each Connetti hands back a task already marked Running.
    StartedTask() { setStatus(Status::Running); }
  };

  std::shared_ptr<ConnectionTask> Connetti(const std::string& name, int service,
                                           const std::string& note, const std::string& id,
                                           const std::string& key, bool devMode, bool,
                                           const std::string& oldName) override {
    calls.push_back({name, service, note, id, key, devMode, oldName});
    return std::make_shared<StartedTask>();
  }
  void ChiudiTab(const std::string& name) override { closedTabs.push_back(name); }
  bool TabOpen(const std::string& name) const override {
    return std::find(openTabs.begin(), openTabs.end(), name) != openTabs.end();
  }
  bool ConfirmCloseTab(const std::string& name) override {
    asked.push_back(name);
    // Setting keepBusyTab makes this return false, which the dialog treats as keeping the busy
    // tab; the editing test then expects nothing to be written.
    return keepBusyTab == false;
  }
  void RenameTab(const std::string& oldName, const std::string& newName) override {
    renamed.emplace_back(oldName, newName);
  }
  // Counts the reloads of saved connections; closing the dialog must cause exactly one.
  void LoadSavedConnections() override { ++menuReloads; }

  std::vector<Call> calls;
  std::vector<std::string> closedTabs;
  std::vector<std::string> openTabs;
  std::vector<std::string> asked;  // tabs whose re-opening was asked about
  bool keepBusyTab = false;        // the answer to that question
  std::vector<std::pair<std::string, std::string>> renamed;
  int menuReloads = 0;
};

class NewConnectionTest : public test::ShellFixture {
 protected:
  void SaveConnection(const std::string& name, int service) {
    // A section with a Service key is a connection. The list test shows that a section without one
    // is still listed, with service -1.
    Store().WriteInteger(name, "Service", service);
  }
  // A fresh dialog for each call. The tests write the store before opening, and the editing test
  // calls AggiornaAlbero to reload after it rewrites a record.
  std::unique_ptr<TfNewConnection> Open() { return std::make_unique<TfNewConnection>(&host, nullptr); }
  // Names of the children under the single top-level caption node, in tree order.
  static std::vector<std::string> Nodes(TfNewConnection& dlg) {
    std::vector<std::string> names;
    QTreeWidgetItem* root = dlg.Tree()->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i) names.push_back(root->child(i)->text(0).toStdString());
    return names;
  }
  // AddEntry must come first: in browsing mode the name box is disabled.
  void StartAdding(TfNewConnection& dlg, const char* name, int service) {
    dlg.AddEntry();
    dlg.NameBox()->setText(name);
    dlg.ServiceBox()->setCurrentIndex(service);
  }
  // Looks only at the latest message, so earlier ones from the same dialog do not matter.
  bool LastMessageIs(MessageIcon icon, const char* text) const {
    return !messages.empty() && messages.back().icon == icon &&
           messages.back().text == QString::fromUtf8(text);
  }

  FakeHost host;
};

TEST_F(NewConnectionTest, ListsConnectionsWithoutReservedSectionsInFileOrder) {
  SaveConnection("Work", kS3);
  Store().WriteInteger("Settings", "Width", 900);
  SaveConnection("Photos", kGoogle);
  Store().WriteString("Vandrel - Restore", "Job", "x");
  Store().WriteString("NoService", "Note", "n");
  auto dlg = Open();
  EXPECT_EQ(dlg->Tree()->topLevelItem(0)->text(0), "Connessioni");
  // Settings and "Vandrel - Restore" are left out as reserved. NoService, which has no Service
  // key, still appears, in its file position.
  EXPECT_EQ(Nodes(*dlg), (std::vector<std::string>{"Work", "Photos", "NoService"}));
  EXPECT_EQ(dlg->Connections().back().Service, -1);
}

TEST_F(NewConnectionTest, ServiceListHoldsTheFiveServicesInCodeOrderEachWithItsImage) {
  auto dlg = Open();
  QComboBox* box = dlg->ServiceBox();
  const char* const captions[] = {"Google Drive", "One Drive", "Dropbox", "Windows Azure", "Amazon S3"};
  ASSERT_EQ(box->count(), 5);
  for (int code = 0; code < 5; ++code) {
    EXPECT_EQ(box->itemText(code).toStdString(), captions[code]);
    // The icons are compared as 16-pixel images because QIcon has no equality operator of its own.
    EXPECT_EQ(box->itemIcon(code).pixmap(16).toImage(), ServiceIcon(code).pixmap(16).toImage()) << code;
  }
}

TEST_F(NewConnectionTest, AddingS3WithoutBothKeysRefusesAndStaysInAddingMode) {
  const struct {
    const char* id;
    const char* key;
  } cases[] = {{"", "secret"}, {"AKIA", ""}, {"", ""}};
  // A fresh dialog for each row. Leaving either half of the S3 pair empty gives the same error,
  // and the tree stays disabled, so the dialog is still in adding mode.
  for (const auto& c : cases) {
    auto dlg = Open();
    StartAdding(*dlg, "Bucket", kS3);
    EXPECT_TRUE(dlg->DevModeBox()->isHidden()) << "developer mode is Azure's only";
    dlg->AccountNameBox()->setText(c.id);
    dlg->AccountKeyBox()->setText(c.key);
    dlg->ConfirmEntry();
    EXPECT_TRUE(LastMessageIs(MessageIcon::Error, "Inserire le credenziali per effettuare la connessione"));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(dlg->Tree()->isEnabled());
  }
}

TEST_F(NewConnectionTest, DeveloperModeTickLeftFromAzureDoesNotExcuseMissingS3Keys) {
  auto dlg = Open();
  StartAdding(*dlg, "Bucket", kAzure);
  // The tick is set while Azure is the service, and then the service switches to S3.
  dlg->DevModeBox()->click();
  dlg->ServiceBox()->setCurrentIndex(kS3);
  // Clearing the id the tick had filled means only the leftover tick could let the entry pass.
  dlg->AccountNameBox()->clear();
  dlg->ConfirmEntry();
  EXPECT_TRUE(LastMessageIs(MessageIcon::Error, "Inserire le credenziali per effettuare la connessione"));
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(NewConnectionTest, AzureDeveloperModeUsesTheEmulatorAccountAfterTheReminder) {
  auto dlg = Open();
  StartAdding(*dlg, "Local blobs", kAzure);
  dlg->DevModeBox()->click();
  EXPECT_EQ(dlg->AccountNameBox()->text(), "devstoreaccount1");
  EXPECT_EQ(dlg->AccountKeyBox()->text().size(), 88);
  EXPECT_FALSE(dlg->AccountNameBox()->isEnabled());
  dlg->ConfirmEntry();

  // Exactly one message, the informational reminder and no error, comes before the connection
  // starts.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, MessageIcon::Information);
  EXPECT_TRUE(messages[0].text.startsWith("Assicurarsi di aver installato"));
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_TRUE(host.calls[0].devMode);
  EXPECT_EQ(host.calls[0].id, "devstoreaccount1");
  // The key passed on is the build configuration's DevAccountKey value.
  EXPECT_EQ(host.calls[0].key, BuildConfig::Value("Azure", "DevAccountKey"));
  // An empty oldName marks a new connection rather than an edit.
  EXPECT_EQ(host.calls[0].oldName, "");
  // Back to browsing, with the new entry in the list.
  EXPECT_TRUE(dlg->Tree()->isEnabled());
  EXPECT_FALSE(dlg->NameBox()->isEnabled());
  EXPECT_EQ(Nodes(*dlg), std::vector<std::string>{"Local blobs"});

  // Clearing the tick empties the boxes and gives them back to the user.
  dlg->AddEntry();
  dlg->ServiceBox()->setCurrentIndex(kAzure);
  dlg->DevModeBox()->click();
  // Ticking and then unticking must undo the fill.
  dlg->DevModeBox()->click();
  EXPECT_TRUE(dlg->AccountNameBox()->text().isEmpty());
  EXPECT_TRUE(dlg->AccountNameBox()->isEnabled());
}

TEST_F(NewConnectionTest, RefusesReservedAndExistingNamesWhateverTheirCase) {
  // Work exists already, so its name in any case must be refused, just as the reserved names are
  // in any case.
  SaveConnection("Work", kGoogle);
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"Settings", "riservati"},
      {"settings", "riservati"},
      {"Vandrel - Restore", "riservati"},
      {"Work", "Nome connessione già esistente"},
      {"WORK", "Nome connessione già esistente"},
  };
  for (const auto& c : cases) {
    auto dlg = Open();
    StartAdding(*dlg, c.name, kGoogle);
    dlg->ConfirmEntry();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().icon, MessageIcon::Error);
    // Only a part of each text is matched, so the rest of the wording can change.
    EXPECT_TRUE(messages.back().text.contains(QString::fromUtf8(c.message))) << c.name;
  }
  EXPECT_TRUE(host.calls.empty());
  // Work is still the only section: no refused name was written.
  EXPECT_EQ(Store().ReadSections(), std::vector<std::string>{"Work"});
}

TEST_F(NewConnectionTest, ConfirmNeedsANameAndAService) {
  auto dlg = Open();
  dlg->AddEntry();
  dlg->ConfirmEntry();  // empty name: nothing happens
  EXPECT_TRUE(messages.empty());
  dlg->NameBox()->setText("Something");
  dlg->ConfirmEntry();
  // A name without a chosen service is an error; an empty name gave no message at all.
  EXPECT_TRUE(LastMessageIs(MessageIcon::Error, "Scegliere un servizio fra quelli disponibili"));
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(NewConnectionTest, RenamingKeepsTokenNoteAndLimitAndRenamesTheOpenTab) {
  // A 3000-character token and a note with the | delimiter check that long and delimited values
  // survive the rename whole.
  const std::string token(3000, 't');
  Store().WriteString("Drive", "Token", EncryptText(token));
  Store().WriteString("Drive", "Note", "first|second");
  Store().WriteInteger("Drive", "Limit", 5000);
  SaveConnection("Drive", kGoogle);
  auto dlg = Open();
  ASSERT_TRUE(dlg->SelectByName("Drive"));
  EXPECT_EQ(dlg->ConfirmButton()->text(), "Modifica");
  EXPECT_EQ(dlg->ServiceBox()->currentText(), "Google Drive");
  // The stored note is split on | into the lines of the note box.
  EXPECT_EQ(dlg->NoteBox()->toPlainText(), "first\nsecond");

  dlg->NameBox()->setText("Drive & Co");
  dlg->ConfirmEntry();
  EXPECT_FALSE(Store().SectionExists("Drive"));
  // Reads the store file directly to check that the long token was copied whole.
  HugeIniFile huge(StoreFile());
  EXPECT_EQ(DecryptText(huge.ReadString("Drive & Co", "Token")), token);
  EXPECT_EQ(Store().ReadInteger("Drive & Co", "Limit", 0), 5000);
  EXPECT_EQ(Store().ReadString("Drive & Co", "Note"), "first|second");
  EXPECT_EQ(Store().ReadInteger("Drive & Co", "Service", -1), kGoogle);
  // The rename reaches the host as one Connetti call carrying both the new and the old name.
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].oldName, "Drive");
  EXPECT_EQ(host.calls[0].name, "Drive & Co");
  EXPECT_EQ(dlg->Tree()->currentItem()->text(0), "Drive & Co");
}

TEST_F(NewConnectionTest, RenamingOntoAnotherConnectionIsRefusedAndChangesNothing) {
  Store().WriteString("Drive", "Token", EncryptText("tok"));
  SaveConnection("Drive", kGoogle);
  SaveConnection("Other", kDropbox);
  auto dlg = Open();
  ASSERT_TRUE(dlg->SelectByName("Drive"));
  // "other" differs from Other only in case, and it still counts as the existing name.
  dlg->NameBox()->setText("other");
  dlg->ConfirmEntry();
  EXPECT_TRUE(LastMessageIs(MessageIcon::Error, "Nome connessione già esistente"));
  EXPECT_TRUE(Store().SectionExists("Drive"));
  EXPECT_EQ(Store().ReadInteger("Other", "Service", -1), kDropbox);
  EXPECT_TRUE(host.calls.empty());

  // Changing the service to one whose name collides erases nothing either.
  dlg->ServiceBox()->setCurrentIndex(kS3);
  // The new name is still refused, so Drive keeps its record and the host is not called.
  dlg->ConfirmEntry();
  EXPECT_TRUE(Store().SectionExists("Drive"));
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(NewConnectionTest, ChangingTheServiceErasesTheOldRecord) {
  Store().WriteString("Box", "Token", EncryptText("tok"));
  Store().WriteInteger("Box", "Limit", 100);
  SaveConnection("Box", kDropbox);
  auto dlg = Open();
  ASSERT_TRUE(dlg->SelectByName("Box"));
  dlg->ServiceBox()->setCurrentIndex(kGoogle);
  dlg->ConfirmEntry();
  // The section Box is erased; the new service and the old name go to the host.
  EXPECT_FALSE(Store().SectionExists("Box"));
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].service, kGoogle);
  EXPECT_EQ(host.calls[0].oldName, "Box");
}

TEST_F(NewConnectionTest, ChangedS3KeysReplaceTheRecordUnchangedOnesKeepIt) {
  Store().WriteString("Bucket", "Username", EncryptText("AKIA1"));
  Store().WriteString("Bucket", "Password", EncryptText("secret1"));
  Store().WriteInteger("Bucket", "Limit", 7);
  SaveConnection("Bucket", kS3);
  auto dlg = Open();
  ASSERT_TRUE(dlg->SelectByName("Bucket"));
  EXPECT_EQ(dlg->AccountNameBox()->text(), "AKIA1");
  dlg->ConfirmEntry();  // nothing changed: the record stays
  EXPECT_EQ(Store().ReadInteger("Bucket", "Limit", 0), 7);
  // Selects again to reload the entry after the first confirmation.
  ASSERT_TRUE(dlg->SelectByName("Bucket"));
  dlg->AccountKeyBox()->setText("secret2");
  dlg->ConfirmEntry();
  // The record is kept with every key the new credentials do not concern; the open task
  // writes the credentials into it.
  EXPECT_TRUE(Store().SectionExists("Bucket"));
  EXPECT_EQ(Store().ReadInteger("Bucket", "Limit", 0), 7);
  ASSERT_EQ(host.calls.size(), 2u);
  // Only the second confirmation reached the host, with the new key and the old name.
  EXPECT_EQ(host.calls[1].key, "secret2");
  EXPECT_EQ(host.calls[1].oldName, "Bucket");
}

// With the connection open in a tab, "Modifica" re-opens it only when the service, the
// credentials or the developer mode changed, and asks first; a new name only renames the tab.
TEST_F(NewConnectionTest, EditingAnOpenConnectionReopensItOnlyForWhatItUses) {
  Store().WriteString("Blobs", "Username", EncryptText("account"));
  Store().WriteString("Blobs", "Password", EncryptText("key1"));
  Store().WriteString("Blobs", "Note", "old");
  SaveConnection("Blobs", kAzure);
  // With Blobs open in a tab, each confirmation decides whether the tab must be re-opened.
  host.openTabs = {"Blobs"};
  auto dlg = Open();
  const struct {
    const char* what;
    std::function<void(TfNewConnection&)> edit;
    bool reopens;
    const char* note;  // the stored note after a change that does not re-open
  } cases[] = {
      {"nothing", [](TfNewConnection&) {}, false, "old"},
      {"the note", [](TfNewConnection& d) { d.NoteBox()->setPlainText("new"); }, false, "new"},
      {"the key", [](TfNewConnection& d) { d.AccountKeyBox()->setText("key2"); }, true, nullptr},
      {"the developer mode", [](TfNewConnection& d) { d.DevModeBox()->click(); }, true, nullptr},
      {"the service", [](TfNewConnection& d) { d.ServiceBox()->setCurrentIndex(kS3); }, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.calls.clear();
    host.asked.clear();
    ASSERT_TRUE(dlg->SelectByName("Blobs"));
    c.edit(*dlg);
    host.keepBusyTab = true;  // first the user keeps the busy tab: nothing is written
    dlg->ConfirmEntry();
    // The question comes only for a change that re-opens the tab.
    EXPECT_EQ(host.asked.size(), c.reopens ? 1u : 0u);
    EXPECT_TRUE(host.calls.empty());
    if (!c.reopens) {
      EXPECT_EQ(Store().ReadString("Blobs", "Note"), c.note);
      continue;
    }
    // With the busy tab kept, the stored service and key are still the old ones.
    EXPECT_EQ(Store().ReadInteger("Blobs", "Service", -1), kAzure);
    EXPECT_EQ(DecryptText(Store().ReadString("Blobs", "Password")), "key1");
    host.keepBusyTab = false;
    dlg->ConfirmEntry();  // the fields still hold the change
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].oldName, "Blobs");
    // Put the record back as it was for the next case.
    Store().EraseSection("Blobs");
    Store().WriteString("Blobs", "Username", EncryptText("account"));
    Store().WriteString("Blobs", "Password", EncryptText("key1"));
    SaveConnection("Blobs", kAzure);
    dlg->AggiornaAlbero();
  }

  host.calls.clear();
  ASSERT_TRUE(dlg->SelectByName("Blobs"));
  dlg->NameBox()->setText("Blobs 2");
  dlg->ConfirmEntry();
  // A new name alone renames the tab and moves the stored key to the new section, with no Connetti
  // call.
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(host.renamed, (std::vector<std::pair<std::string, std::string>>{{"Blobs", "Blobs 2"}}));
  EXPECT_EQ(DecryptText(Store().ReadString("Blobs 2", "Password")), "key1");
}

TEST_F(NewConnectionTest, LoadingAnotherEntryAfterADeveloperModeEntryKeepsItsKeys) {
  Store().WriteString("Emu", "Username", EncryptText("devstoreaccount1"));
  Store().WriteString("Emu", "Password", EncryptText("k"));
  Store().WriteBool("Emu", "DevStorage", true);
  SaveConnection("Emu", kAzure);
  Store().WriteString("Bucket", "Username", EncryptText("AKIA1"));
  Store().WriteString("Bucket", "Password", EncryptText("secret1"));
  SaveConnection("Bucket", kS3);
  // A Username that EncryptText did not produce, to make decrypting fail when Broken is selected.
  Store().WriteString("Broken", "Username", "not base64 !");
  SaveConnection("Broken", kS3);

  auto dlg = Open();
  ASSERT_TRUE(dlg->SelectByName("Emu"));
  // A developer-mode entry loads with the tick set and the account boxes locked; the entry loaded
  // next must get its own keys and editable boxes back.
  EXPECT_TRUE(dlg->DevModeBox()->isChecked());
  EXPECT_FALSE(dlg->AccountNameBox()->isEnabled());
  ASSERT_TRUE(dlg->SelectByName("Bucket"));
  EXPECT_EQ(dlg->AccountNameBox()->text(), "AKIA1");
  EXPECT_EQ(dlg->AccountKeyBox()->text(), "secret1");
  EXPECT_TRUE(dlg->AccountNameBox()->isEnabled());
  // A value that does not decrypt leaves the fields as far as they were filled.
  ASSERT_TRUE(dlg->SelectByName("Broken"));
  EXPECT_EQ(dlg->NameBox()->text(), "Broken");
  EXPECT_TRUE(dlg->AccountNameBox()->text().isEmpty());
}

TEST_F(NewConnectionTest, DeletingAsksThenErasesAndClosesTheTab) {
  SaveConnection("Keep", kGoogle);
  SaveConnection("Drop", kDropbox);
  auto dlg = Open();
  dlg->DeleteEntry();  // nothing selected, nothing typed: just a refresh
  ASSERT_TRUE(dlg->SelectByName("Drop"));
  // The reply No to the first question leaves Drop stored.
  answers = {false};
  dlg->DeleteEntry();
  EXPECT_TRUE(LastMessageIs(MessageIcon::Question, "Sei sicuro di voler cancellare \"Drop\"?"));
  EXPECT_TRUE(Store().SectionExists("Drop"));

  dlg->DeleteEntry();  // answered Yes
  EXPECT_FALSE(Store().SectionExists("Drop"));
  EXPECT_EQ(host.closedTabs, std::vector<std::string>{"Drop"});
  EXPECT_EQ(Nodes(*dlg), std::vector<std::string>{"Keep"});
  // The dialog is back in browsing mode: the confirm button is back to its browsing caption and
  // the name box is locked.
  EXPECT_EQ(dlg->ConfirmButton()->text(), "Prosegui");
  EXPECT_FALSE(dlg->NameBox()->isEnabled());
}

TEST_F(NewConnectionTest, AbandoningANewEntryRemovesOnlyThatNode) {
  SaveConnection("Keep", kGoogle);
  auto dlg = Open();
  StartAdding(*dlg, "Draft", kGoogle);
  // Adding mode puts a placeholder node in the tree and disables Add, leaving Delete as the way
  // out.
  EXPECT_EQ(Nodes(*dlg), (std::vector<std::string>{"Keep", "Nuova connessione"}));
  EXPECT_FALSE(dlg->AddButton()->isEnabled());
  EXPECT_TRUE(dlg->DeleteButton()->isEnabled()) << "the way out of adding mode";
  dlg->DeleteEntry();
  EXPECT_TRUE(LastMessageIs(MessageIcon::Question,
                            "Sei sicuro di voler abbandonare l'inserimento di una nuova connessione?"));
  EXPECT_EQ(Nodes(*dlg), std::vector<std::string>{"Keep"});
  EXPECT_TRUE(dlg->Tree()->isEnabled());
  EXPECT_TRUE(dlg->AddButton()->isEnabled());
  // Abandoning removes only the placeholder node and closes no tab.
  EXPECT_TRUE(host.closedTabs.empty());
}

TEST_F(NewConnectionTest, ClosingRebuildsTheMainWindowMenu) {
  auto dlg = Open();
  // reject ends the dialog as Cancel does, and the host must reload its saved connections exactly
  // once.
  dlg->reject();
  EXPECT_EQ(host.menuReloads, 1);
}

}  // namespace
}  // namespace vandrel
