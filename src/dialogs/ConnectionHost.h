#pragma once
// What the connection manager needs of the main window: open (or re-open, or rename) a
// connection in a tab, close a tab by name, and rebuild the menu of saved connections.

#include <atomic>
#include <memory>
#include <string>

namespace vandrel {

// The open task of one connection, as its caller sees it.
class ConnectionTask {
 public:
  enum class Status { Created, Running, Finished };

  virtual ~ConnectionTask() = default;
  Status status() const { return status_.load(); }
  // Running or already finished: what the manager waits for before it goes on.
  bool HasStarted() const { return status() != Status::Created; }

 protected:
  void setStatus(Status s) { status_.store(s); }

 private:
  std::atomic<Status> status_{Status::Created};
};

class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;

  // Opens `SectionName` of `Service` in a tab; a non-empty `OldName` renames the tab of that
  // name instead of adding one. ID and Key are the credentials typed in the manager (Azure, S3).
  virtual std::shared_ptr<ConnectionTask> Connetti(const std::string& SectionName, int Service,
                                                   const std::string& Note, const std::string& ID,
                                                   const std::string& Key, bool DevMode,
                                                   bool NewConnection, const std::string& OldName) = 0;
  // Closes the tab of that caption, asking first when it is busy.
  virtual void ChiudiTab(const std::string& Name) = 0;
  // True when a tab of that caption is open.
  virtual bool TabOpen(const std::string& Name) const = 0;
  // The open tab of that caption is about to be re-opened: asks, as closing it does, when its
  // page has operations in progress. False when the user keeps them.
  virtual bool ConfirmCloseTab(const std::string& Name) = 0;
  // Gives the open tab `OldName` (and its page) the name `NewName`; the connection stays open.
  virtual void RenameTab(const std::string& OldName, const std::string& NewName) = 0;
  virtual void LoadSavedConnections() = 0;
};

}  // namespace vandrel
