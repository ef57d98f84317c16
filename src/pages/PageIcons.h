#pragma once
// The pages' own small images, drawn in code: list rows, tool strip and queue rows.

#include <QIcon>

namespace vandrel {

enum class PageIcon {
  Folder, File, Bucket, Root,             // tree and list rows
  FolderUp, Reload, AddFolder, Delete,    // tool strip
  Download, Upload, Logout, Add,
  QueueDownload, QueueUpload,             // queue rows
};

QIcon PageIconFor(PageIcon icon);

}  // namespace vandrel
