#pragma once
// The service images, drawn here rather than shipped as files: one badge per service code in
// service-code order (0 Google Drive, 1 OneDrive, 2 Dropbox, 3 Azure, 4 Amazon S3), plus the
// marker of a connection not saved yet.

#include <QIcon>
#include <QPixmap>

namespace vandrel {

inline constexpr int kNewConnectionImage = 5;

// The image of `index` (0..4 a service, 5 a new connection); a null icon for any other index,
// so a connection without a valid service shows no image.
QIcon ServiceIcon(int index);

// The program's own image (window icon and the about box).
QIcon AppIcon();

// A large decorative picture of a cloud, drawn in the window's background colours.
QPixmap CloudPicture(int width);

}  // namespace vandrel
