#pragma once
// The kind of operation reported to a storage client's events.

namespace vandrel {

enum class TSBDataStorageOperation {
  dsoNone,
  dsoRead,
  dsoWrite,
  dsoList,
  dsoDelete,
  dsoCopy,
  dsoRename,
  dsoReadInfo,
  dsoWriteInfo,
  dsoOther,
  dsoLock,
  dsoUnlock,
};

}  // namespace vandrel
