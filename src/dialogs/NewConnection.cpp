/*
 * Implements the connection manager dialog. The tree on the left mirrors the sections of
 * ConnectionStore under one unselectable root. Selecting an entry loads its fields through
 * LoadSelected. Adding inserts a placeholder item, whose service role is kNewConnectionImage, and
 * disables the tree; that disabled state alone is what AddingMode reports. ConfirmEntry either
 * edits the selected entry in the store or has the host open a new connection, waiting until its
 * task starts. DeleteEntry removes an entry or abandons the placeholder. On closing, the host
 * rebuilds its menu of saved connections.
 */
#include "dialogs/NewConnection.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dialogs/ConnectionHost.h"
#include "dialogs/DelimitedText.h"
#include "dialogs/MessageBoxes.h"
#include "dialogs/ServiceIcons.h"
#include "lang/widgets/LanguageForm.h"
#include "store/BuildConfig.h"
#include "store/ConnectionCredentials.h"
#include "store/ConnectionStore.h"
#include "store/IniText.h"

namespace vandrel {
namespace {

// Each item keeps its service code here. The placeholder's code is kNewConnectionImage.
constexpr int kServiceRole = Qt::UserRole;
// The store's section name, kept apart from the shown text. The placeholder has none.
constexpr int kNameRole = Qt::UserRole + 1;
// Note lines are stored joined with this character.
constexpr char kNoteDelimiter = '|';

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

}  // namespace

// The tree is built before the fields are disabled. The fields stay disabled until an entry is
// selected or added.
TfNewConnection::TfNewConnection(ConnectionHost* host, QWidget* parent)
    : QDialog(parent), host_(host) {
  setObjectName("fNewConnection");
  BuildControls();
  TranslateWindow(this);
  AggiornaAlbero();
  DisableFields();
}

TfNewConnection::~TfNewConnection() = default;

void TfNewConnection::BuildControls() {
  setWindowTitle("Gestione connessioni");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(688, 344);
  setWindowIcon(AppIcon());

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(14);

  // Left: the saved connections and the add / delete commands under them.
  auto* left = new QVBoxLayout;
  left->setSpacing(6);
  VSTconnections = new QTreeWidget(this);
  VSTconnections->setObjectName("VSTconnections");
  VSTconnections->setHeaderHidden(true);
  // One flat level under the root, with no expand handles.
  VSTconnections->setItemsExpandable(false);
  VSTconnections->setRootIsDecorated(false);
  VSTconnections->setIconSize(QSize(16, 16));
  VSTconnections->setSelectionMode(QAbstractItemView::SingleSelection);
  VSTconnections->setFixedWidth(230);
  left->addWidget(VSTconnections, 1);

  // The add command sits on a panel of its own, disabled while a new entry is being added; the
  // delete command stays available then, to abandon the new entry.
  auto* commands = new QHBoxLayout;
  PanelAddConnection = new QWidget(this);
  PanelAddConnection->setObjectName("PanelAddConnection");
  auto* addPanel = new QHBoxLayout(PanelAddConnection);
  addPanel->setContentsMargins(0, 0, 0, 0);
  LAddConnection = new QPushButton("Aggiungi", PanelAddConnection);
  LAddConnection->setObjectName("LAddConnection");
  // The same value serves as this icon and as the placeholder's marker.
  LAddConnection->setIcon(ServiceIcon(kNewConnectionImage));
  addPanel->addWidget(LAddConnection);
  commands->addWidget(PanelAddConnection);
  commands->addStretch(1);
  Ldelete = new QPushButton("Elimina", this);
  Ldelete->setObjectName("Ldelete");
  commands->addWidget(Ldelete);
  left->addLayout(commands);
  outer->addLayout(left);

  // Right: the fields of the selected entry.
  auto* right = new QVBoxLayout;
  right->setSpacing(8);
  auto* fields = new QGridLayout;
  fields->setHorizontalSpacing(10);
  fields->setVerticalSpacing(8);
  fields->setColumnMinimumWidth(0, 120);

  auto* lblName = new QLabel("Nome connessione:", this);
  lblName->setObjectName("lblNameConnection");
  LNameConnection = new QLineEdit(this);
  LNameConnection->setObjectName("LNameConnection");
  lblName->setBuddy(LNameConnection);
  fields->addWidget(lblName, 0, 0);
  fields->addWidget(LNameConnection, 0, 1);

  auto* lblService = new QLabel("Servizio:", this);
  lblService->setObjectName("lblService");
  CService = new QComboBox(this);
  CService->setObjectName("CService");
  // Item index = service code.
  for (const ServiceDescriptor& service : Services())
    CService->addItem(ServiceIcon(service.Code), QString::fromUtf8(service.Caption));
  // No service is chosen until one is loaded or picked.
  CService->setCurrentIndex(-1);
  lblService->setBuddy(CService);
  fields->addWidget(lblService, 1, 0);
  fields->addWidget(CService, 1, 1);

  auto* lblNote = new QLabel("Note:", this);
  lblNote->setObjectName("lblNote");
  Mnote = new QPlainTextEdit(this);
  Mnote->setObjectName("Mnote");
  Mnote->setTabChangesFocus(true);
  Mnote->setFixedHeight(64);
  lblNote->setBuddy(Mnote);
  fields->addWidget(lblNote, 2, 0, Qt::AlignTop);
  fields->addWidget(Mnote, 2, 1);
  right->addLayout(fields);

  PanelRightBody = new QWidget(this);
  PanelRightBody->setObjectName("PanelRightBody");
  auto* credentials = new QGridLayout(PanelRightBody);
  credentials->setContentsMargins(0, 0, 0, 0);
  credentials->setHorizontalSpacing(10);
  credentials->setVerticalSpacing(8);
  credentials->setColumnMinimumWidth(0, 120);
  lblUser = new QLabel(PanelRightBody);
  lblUser->setObjectName("lblUser");
  editAccName = new QLineEdit(PanelRightBody);
  editAccName->setObjectName("editAccName");
  lblUser->setBuddy(editAccName);
  lblPass = new QLabel(PanelRightBody);
  lblPass->setObjectName("lblPass");
  editAccKey = new QLineEdit(PanelRightBody);
  editAccKey->setObjectName("editAccKey");
  editAccKey->setEchoMode(QLineEdit::Password);
  lblPass->setBuddy(editAccKey);
  cbDevMode = new QCheckBox(QString::fromUtf8("Modalità sviluppatore (server locale)"), PanelRightBody);
  cbDevMode->setObjectName("cbDevMode");
  credentials->addWidget(lblUser, 0, 0);
  credentials->addWidget(editAccName, 0, 1);
  credentials->addWidget(lblPass, 1, 0);
  credentials->addWidget(editAccKey, 1, 1);
  credentials->addWidget(cbDevMode, 2, 1);
  right->addWidget(PanelRightBody);
  // Shown only for services with credentials; see ShowServicePanel.
  PanelRightBody->hide();
  right->addStretch(1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  Lconnetti = new QPushButton("Prosegui", this);
  Lconnetti->setObjectName("Lconnetti");
  // Enter confirms the entry.
  Lconnetti->setDefault(true);
  Lconnetti->setMinimumWidth(110);
  bottom->addWidget(Lconnetti);
  right->addLayout(bottom);
  outer->addLayout(right, 1);

  connect(LAddConnection, &QPushButton::clicked, this, &TfNewConnection::AddEntry);
  connect(Ldelete, &QPushButton::clicked, this, &TfNewConnection::DeleteEntry);
  connect(Lconnetti, &QPushButton::clicked, this, &TfNewConnection::ConfirmEntry);
  connect(VSTconnections, &QTreeWidget::itemSelectionChanged, this, &TfNewConnection::LoadSelected);
  // A click on the already-selected item changes no selection. This reloads its stored values
  // anyway, dropping unsaved edits.
  connect(VSTconnections, &QTreeWidget::itemClicked, this, [this] { LoadSelected(); });
  connect(VSTconnections, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) {
            // The root is ignored; any entry confirms as the button does.
            if (item != root_) ConfirmEntry();
          });
  connect(CService, &QComboBox::currentIndexChanged, this, &TfNewConnection::ShowServicePanel);
  // clicked fires only for the user's own clicks, never for setChecked. Loading an entry therefore
  // never triggers DevModeClicked.
  connect(cbDevMode, &QCheckBox::clicked, this, &TfNewConnection::DevModeClicked);
}

void TfNewConnection::AggiornaAlbero() {
  // The clear and the rebuild must not reach LoadSelected. Any placeholder disappears with the
  // rebuild.
  const QSignalBlocker block(VSTconnections);
  VSTconnections->clear();
  FConnectionsList.clear();
  const ConnectionStore store;
  for (const std::string& name : store.Connections())
    FConnectionsList.push_back({name, static_cast<int>(store.Service(name))});

  root_ = new QTreeWidgetItem(VSTconnections, QStringList(TranslatedText("Connessioni")));
  // The root is enabled but not selectable.
  root_->setFlags(Qt::ItemIsEnabled);
  QFont bold = root_->font(0);
  bold.setBold(true);
  root_->setFont(0, bold);
  for (const TNodeData& entry : FConnectionsList) {
    auto* child = new QTreeWidgetItem(root_, QStringList(q(entry.Name)));
    child->setIcon(0, ServiceIcon(entry.Service));
    child->setData(0, kServiceRole, entry.Service);
    child->setData(0, kNameRole, q(entry.Name));
  }
  VSTconnections->expandAll();
}

// setCurrentItem is not blocked here, so a match is selected and loaded through the selection
// signal. Returns false when no item has that name.
bool TfNewConnection::SelectByName(const std::string& name) {
  for (int i = 0; i < root_->childCount(); ++i) {
    QTreeWidgetItem* child = root_->child(i);
    if (child->data(0, kNameRole).toString() == q(name)) {
      VSTconnections->setCurrentItem(child);
      return true;
    }
  }
  return false;
}

// Mode changes -------------------------------------------------------------------------------

bool TfNewConnection::AddingMode() const { return !VSTconnections->isEnabled(); }

// Leaves adding mode.
void TfNewConnection::EnableList() {
  VSTconnections->setEnabled(true);
  PanelAddConnection->setEnabled(true);
  LAddConnection->setEnabled(true);
}

// Enters adding mode; AddingMode reads the tree's disabled state.
void TfNewConnection::DisableList() {
  VSTconnections->setEnabled(false);
  PanelAddConnection->setEnabled(false);
  LAddConnection->setEnabled(false);
}

// The credential boxes are left out of the list. SetDevModeFields decides them, because developer
// mode keeps them disabled.
void TfNewConnection::EnableFields() {
  for (QWidget* w : {static_cast<QWidget*>(LNameConnection), static_cast<QWidget*>(CService),
                     static_cast<QWidget*>(Mnote), static_cast<QWidget*>(cbDevMode),
                     static_cast<QWidget*>(Lconnetti)})
    w->setEnabled(true);
  SetDevModeFields(cbDevMode->isChecked());
}

void TfNewConnection::DisableFields() {
  for (QWidget* w : {static_cast<QWidget*>(LNameConnection), static_cast<QWidget*>(CService),
                     static_cast<QWidget*>(Mnote), static_cast<QWidget*>(editAccName),
                     static_cast<QWidget*>(editAccKey), static_cast<QWidget*>(cbDevMode),
                     static_cast<QWidget*>(Lconnetti)})
    w->setEnabled(false);
}

void TfNewConnection::ClearFields() {
  LNameConnection->clear();
  CService->setCurrentIndex(-1);
  editAccName->clear();
  editAccKey->clear();
  Mnote->clear();
  cbDevMode->setChecked(false);
  SetDevModeFields(false);
  LNameConnection->setFocus();
}

// The credential boxes are editable only while the fields are enabled and developer mode is off.
// Ticking the box while editing disables both, since the emulator account is fixed.
void TfNewConnection::SetDevModeFields(bool devMode) {
  const bool editable = !devMode && LNameConnection->isEnabled();
  editAccName->setEnabled(editable);
  editAccKey->setEnabled(editable);
}

// Azure shows the account boxes and the developer-mode box. Amazon S3 shows the key boxes without
// that box. Any other service hides the panel.
void TfNewConnection::ShowServicePanel() {
  const TServiceCode service = ServiceCodeOf(CService->currentIndex());
  if (service == TServiceCode::Azure) {
    PanelRightBody->show();
    cbDevMode->show();
    lblUser->setText(TranslatedText("Account Name:"));
    lblPass->setText(TranslatedText("Account Key:"));
  } else if (service == TServiceCode::AmazonS3) {
    PanelRightBody->show();
    cbDevMode->hide();
    lblUser->setText(TranslatedText("Key ID:"));
    lblPass->setText(TranslatedText("Secret Key:"));
  } else {
    PanelRightBody->hide();
  }
}

// Ticking fills in the emulator account from BuildConfig, with a fallback only for the name.
// Unticking empties both boxes. Either way the boxes' enabled state then follows the tick.
void TfNewConnection::DevModeClicked(bool checked) {
  if (checked) {
    // The storage emulator's fixed development account.
    editAccName->setText(q(BuildConfig::Value("Azure", "DevAccountName", "devstoreaccount1")));
    editAccKey->setText(q(BuildConfig::Value("Azure", "DevAccountKey")));
  } else {
    editAccName->clear();
    editAccKey->clear();
  }
  SetDevModeFields(checked);
}

// Loading ------------------------------------------------------------------------------------

void TfNewConnection::LoadSelected() {
  // Ignores the root and a current item that is not selected.
  QTreeWidgetItem* item = VSTconnections->currentItem();
  if (!item || item == root_ || !item->isSelected()) return;
  const int service = item->data(0, kServiceRole).toInt();
  // Selecting the placeholder must not overwrite what is being typed for the new entry.
  if (service == kNewConnectionImage) return;
  Lconnetti->setText(TranslatedText("Modifica"));
  EnableFields();
  const std::string name = s(item->data(0, kNameRole).toString());
  LNameConnection->setText(q(name));
  // A service the store does not know leaves no service chosen.
  CService->setCurrentIndex(ServiceCodeOf(service) == TServiceCode::None ? -1 : service);
  // Emptied first, so a failure below leaves blanks rather than the previous entry's values.
  Mnote->clear();
  editAccName->clear();
  editAccKey->clear();
  {
    // Set without the click handler: that one would put the emulator account in or empty the
    // boxes that were just loaded.
    const QSignalBlocker block(cbDevMode);
    cbDevMode->setChecked(false);
  }
  try {
    const ConnectionStore store;
    QStringList lines;
    // The stored note "a|b" becomes two lines.
    for (const std::string& line : SplitDelimited(store.Note(name), kNoteDelimiter)) lines << q(line);
    Mnote->setPlainText(lines.join('\n'));
    const ServiceCredentials stored = LoadCredentials(store, name, ServiceCodeOf(service));
    editAccName->setText(q(stored.User));
    editAccKey->setText(q(stored.Secret));
    const QSignalBlocker block(cbDevMode);
    cbDevMode->setChecked(stored.DevStorage);
  } catch (const std::exception&) {
    // A value that does not decrypt leaves the fields as far as they were filled.
  }
  // Runs after the try either way, so the boxes' state and the panel match whatever was loaded.
  SetDevModeFields(cbDevMode->isChecked());
  ShowServicePanel();
}

// Commands -----------------------------------------------------------------------------------

void TfNewConnection::AddEntry() {
  // The placeholder is made current with the tree's signals blocked, so LoadSelected never runs on
  // it. DisableList must come last, once the node is in place.
  Lconnetti->setText(TranslatedText("Prosegui"));
  EnableFields();
  auto* node = new QTreeWidgetItem(root_, QStringList(TranslatedText("Nuova connessione")));
  node->setIcon(0, ServiceIcon(kNewConnectionImage));
  node->setData(0, kServiceRole, kNewConnectionImage);
  {
    const QSignalBlocker block(VSTconnections);
    VSTconnections->setCurrentItem(node);
  }
  ClearFields();
  ShowServicePanel();
  DisableList();
  LNameConnection->setFocus();
}

// "first\nsecond|x\n" gives the lines {"first", "second|x"}, which are stored as first|"second|x".
std::string TfNewConnection::NoteText() const {
  return JoinDelimited(TextLines(s(Mnote->toPlainText())), kNoteDelimiter);
}

void TfNewConnection::Refuse(const std::string& italian) {
  ShowMessage(this, MessageIcon::Error, TranslatedText(italian));
}

bool TfNewConnection::IsReservedName(const std::string& name) const {
  return ConnectionStore::IsReservedSection(name);
}

// The settings section never counts as a taken name, and neither does `except`. Renaming "Work" to
// "WORK" with except "Work" therefore finds no clash.
bool TfNewConnection::NameExists(const std::string& name, const std::string& except) const {
  // Section names match regardless of case in the store, so "work" and "Work" are one section.
  for (const std::string& section : ConnectionStore().Sections()) {
    if (ini::NamesEqual(section, ConnectionStore::kSettingsSection)) continue;
    if (!except.empty() && ini::NamesEqual(section, except)) continue;
    if (ini::NamesEqual(section, name)) return true;
  }
  return false;
}

void TfNewConnection::ConfirmEntry() {
  const std::string name = s(LNameConnection->text());
  // An empty name is ignored without a message.
  if (name.empty()) return;
  // The chosen caption's index is the service code; a negative value means none was picked.
  const int service = CService->findText(CService->currentText(), Qt::MatchExactly);
  if (CService->currentIndex() < 0 || service < 0) {
    Refuse("Scegliere un servizio fra quelli disponibili");
    return;
  }
  if (IsReservedName(name)) {
    Refuse("Nome connessione non valido: Settings e Vandrel - Restore sono nomi riservati");
    return;
  }
  const std::string note = NoteText();
  const std::string id = s(editAccName->text());
  const std::string key = s(editAccKey->text());
  // The developer-mode box belongs to Azure; a tick left over from it means nothing elsewhere.
  const bool devMode = ServiceCodeOf(service) == TServiceCode::Azure && cbDevMode->isChecked();

  // Editing an existing entry.
  if (!AddingMode()) {
    QTreeWidgetItem* item = VSTconnections->currentItem();
    if (!item || item == root_ || !item->isSelected()) {
      Refuse("Selezionare account a cui connettersi o aggiungerne uno nuovo");
      return;
    }
    const std::string oldName = s(item->data(0, kNameRole).toString());
    const int oldService = item->data(0, kServiceRole).toInt();
    const bool serviceChanged = service != oldService;
    // The tab must be re-opened when the service changed or the credentials differ from the stored
    // ones.
    const bool reopen = serviceChanged || CredentialsChanged(oldName, service, id, key, devMode);
    // An open tab is re-opened only for what its connection uses, and never without asking
    // while it is busy; the note and the name do not take the connection down.
    const bool tabOpen = host_->TabOpen(oldName);
    // Checked before anything is written, so a clash changes nothing.
    if (name != oldName && NameExists(name, oldName)) {
      Refuse("Nome connessione già esistente");
      return;
    }
    // If the user keeps a busy tab, nothing is saved.
    if (reopen && tabOpen && !host_->ConfirmCloseTab(oldName)) return;
    if (serviceChanged) {
      // The old record is erased whole. reopen is always true here, so Connetti below writes the
      // new one.
      ConnectionStore().EraseSection(oldName);
    } else if (!MoveConnection(note, name, oldName, service)) {
      return;
    }
    // New credentials go into the existing record (Connetti's open task writes them), so the
    // keys they do not concern (the upload limit among them) stay.
    if (reopen || !tabOpen)
      host_->Connetti(name, service, note, id, key, devMode, true, oldName);
    else if (name != oldName)
      host_->RenameTab(oldName, name);
    // The rebuild drops the selection. Reselecting by the new name reloads the fields from the
    // store.
    AggiornaAlbero();
    SelectByName(name);
    return;
  }

  // Only Amazon S3 requires both credentials before a new connection is made.
  if (ServiceCodeOf(service) == TServiceCode::AmazonS3 && (id.empty() || key.empty())) {
    Refuse("Inserire le credenziali per effettuare la connessione");
    return;
  }
  if (devMode) {
    ShowMessage(this, MessageIcon::Information,
                TranslatedText("Assicurarsi di aver installato correttamente emulatore e database "
                               "necessari per il funzionamento"));
  }
  // A new name must be free among all sections.
  if (NameExists(name)) {
    Refuse("Nome connessione già esistente");
    return;
  }
  const std::shared_ptr<ConnectionTask> task =
      host_->Connetti(name, service, note, id, key, devMode, true, {});
  // The host may return no task, and then there is nothing to wait for.
  if (task) WaitUntilStarted(*task);
  // Turns the placeholder into the real entry and leaves adding mode, without rebuilding the tree.
  ApplyNewEntry(name, service);
  EnableList();
  DisableFields();
}

// Polls every 100 ms in a nested event loop, and returns only once the task has left Created.
void TfNewConnection::WaitUntilStarted(const ConnectionTask& task) {
  // The dialog stays responsive meanwhile; the connection itself goes on in its tab.
  while (!task.HasStarted()) {
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

// Only Amazon S3 and Azure keep credentials, and the developer-mode flag counts only for Azure.
// For example, the same Key ID with a different Secret Key makes this true, and so does a stored
// value that cannot be read.
bool TfNewConnection::CredentialsChanged(const std::string& oldName, int service, const std::string& id,
                                         const std::string& key, bool devMode) const {
  const TServiceCode code = ServiceCodeOf(service);
  if (code != TServiceCode::AmazonS3 && code != TServiceCode::Azure) return false;
  try {
    const ServiceCredentials stored = LoadCredentials(ConnectionStore(), oldName, code);
    return stored.User != id || stored.Secret != key || (code == TServiceCode::Azure && stored.DevStorage != devMode);
  } catch (const std::exception&) {
    return true;  // what is stored cannot be read: what was typed replaces it
  }
}

bool TfNewConnection::MoveConnection(const std::string& note, const std::string& newName,
                                     const std::string& oldName, int service) {
  const ConnectionStore store;
  // The note is written only when it differs from the stored one.
  if (note != store.Note(oldName)) store.SetNote(oldName, note);
  if (newName == oldName) return true;
  // Checked again here because this can run on its own.
  if (NameExists(newName, oldName)) {
    Refuse("Nome connessione già esistente");
    return false;
  }
  store.Rename(oldName, newName, ServiceCodeOf(service));
  return true;
}

// Every placeholder item gets the name and the service, since the loop does not stop at the first.
void TfNewConnection::ApplyNewEntry(const std::string& name, int service) {
  for (int i = 0; i < root_->childCount(); ++i) {
    QTreeWidgetItem* child = root_->child(i);
    if (child->data(0, kServiceRole).toInt() != kNewConnectionImage) continue;
    child->setText(0, q(name));
    child->setIcon(0, ServiceIcon(service));
    child->setData(0, kServiceRole, service);
    child->setData(0, kNameRole, q(name));
  }
  FConnectionsList.push_back({name, service});
}

void TfNewConnection::DeleteEntry() {
  const std::string name = s(LNameConnection->text());
  // With no name in the box there is nothing to delete. The dialog goes back to its idle state,
  // and the rebuild drops any placeholder.
  if (name.empty()) {
    AggiornaAlbero();
    ClearFields();
    DisableFields();
    EnableList();
    return;
  }
  if (!AddingMode()) {
    QTreeWidgetItem* item = VSTconnections->currentItem();
    if (!item || item == root_ || !item->isSelected()) {
      Refuse("Selezionare la connessione da eliminare");
      return;
    }
    const std::string selected = s(item->data(0, kNameRole).toString());
    const QString question =
        TranslatedText("Sei sicuro di voler cancellare") + " \"" + q(selected) + "\"?";
    if (!ShowMessage(this, MessageIcon::Question, question)) return;
    // The store entry goes first, then the host closes any tab of that name.
    ConnectionStore().DeleteConnection(selected);
    host_->ChiudiTab(selected);
    {
      const QSignalBlocker block(VSTconnections);
      // Deleting the selected item changes the selection. Blocking keeps LoadSelected from loading
      // a neighbouring entry into the cleared fields.
      delete item;
    }
    FConnectionsList.erase(std::remove_if(FConnectionsList.begin(), FConnectionsList.end(),
                                          [&](const TNodeData& e) { return e.Name == selected; }),
                           FConnectionsList.end());
    ClearFields();
    DisableFields();
    Lconnetti->setText(TranslatedText("Prosegui"));
    return;
  }
  if (!ShowMessage(this, MessageIcon::Question,
                   TranslatedText("Sei sicuro di voler abbandonare l'inserimento di una nuova "
                                  "connessione?")))
    return;
  {
    const QSignalBlocker block(VSTconnections);
    // Walks backwards so deleting a child does not shift the indices still to be visited.
    for (int i = root_->childCount() - 1; i >= 0; --i)
      if (root_->child(i)->data(0, kServiceRole).toInt() == kNewConnectionImage)
        delete root_->child(i);
  }
  ClearFields();
  DisableFields();
  EnableList();
}

// Closing ------------------------------------------------------------------------------------

void TfNewConnection::done(int result) {
  // closed_ makes the host's reload run once, even when done is reached again.
  if (!closed_) {
    closed_ = true;
    if (host_) host_->LoadSavedConnections();
  }
  QDialog::done(result);
}

}  // namespace vandrel
