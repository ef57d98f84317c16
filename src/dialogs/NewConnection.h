#pragma once
// The connection manager: lists the saved connections, shows the fields of the selected one and
// hands every confirmed entry to the main window, which opens it in a tab.

#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vandrel {

class ConnectionHost;

class TfNewConnection : public QDialog {
  Q_OBJECT

 public:
  // One connection of the list (service 0..4, -1 without a service, 5 for a new unsaved entry).
  struct TNodeData {
    std::string Name;
    int Service = -1;
  };

  TfNewConnection(ConnectionHost* host, QWidget* parent = nullptr);
  ~TfNewConnection() override;

  // Re-reads the store into the list and rebuilds the tree.
  void AggiornaAlbero();

  // Actions as the dialog's controls trigger them; public so that tests can drive them.
  void AddEntry();
  void ConfirmEntry();
  void DeleteEntry();
  bool SelectByName(const std::string& name);

  // Controls tests and callers look at.
  QTreeWidget* Tree() const { return VSTconnections; }
  QLineEdit* NameBox() const { return LNameConnection; }
  QComboBox* ServiceBox() const { return CService; }
  QPlainTextEdit* NoteBox() const { return Mnote; }
  QLineEdit* AccountNameBox() const { return editAccName; }
  QLineEdit* AccountKeyBox() const { return editAccKey; }
  QCheckBox* DevModeBox() const { return cbDevMode; }
  QWidget* CredentialPanel() const { return PanelRightBody; }
  QPushButton* ConfirmButton() const { return Lconnetti; }
  QPushButton* AddButton() const { return LAddConnection; }
  QPushButton* DeleteButton() const { return Ldelete; }
  const std::vector<TNodeData>& Connections() const { return FConnectionsList; }

 protected:
  void done(int result) override;

 private:
  void BuildControls();
  void EnableList();
  void DisableList();
  void EnableFields();
  void DisableFields();
  void ClearFields();
  void LoadSelected();
  bool NameExists(const std::string& name, const std::string& except = {}) const;
  bool IsReservedName(const std::string& name) const;
  // The typed credentials (developer mode included) differ from the stored ones of `oldName`;
  // only Azure and Amazon S3 keep credentials here.
  bool CredentialsChanged(const std::string& oldName, int service, const std::string& id,
                          const std::string& key, bool devMode) const;
  bool MoveConnection(const std::string& note, const std::string& newName,
                      const std::string& oldName, int service);
  void ApplyNewEntry(const std::string& name, int service);
  void ShowServicePanel();
  void DevModeClicked(bool checked);
  void SetDevModeFields(bool devMode);
  std::string NoteText() const;
  bool AddingMode() const;
  void WaitUntilStarted(const class ConnectionTask& task);
  void Refuse(const std::string& italian);

  ConnectionHost* host_;
  std::vector<TNodeData> FConnectionsList;
  bool closed_ = false;

  QTreeWidget* VSTconnections = nullptr;
  QTreeWidgetItem* root_ = nullptr;
  QWidget* PanelAddConnection = nullptr;
  QPushButton* LAddConnection = nullptr;
  QPushButton* Ldelete = nullptr;
  QPushButton* Lconnetti = nullptr;
  QLineEdit* LNameConnection = nullptr;
  QComboBox* CService = nullptr;
  QPlainTextEdit* Mnote = nullptr;
  QWidget* PanelRightBody = nullptr;
  QLabel* lblUser = nullptr;
  QLabel* lblPass = nullptr;
  QLineEdit* editAccName = nullptr;
  QLineEdit* editAccKey = nullptr;
  QCheckBox* cbDevMode = nullptr;
};

}  // namespace vandrel
