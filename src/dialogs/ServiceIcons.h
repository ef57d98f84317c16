#pragma once
// The service images, drawn here rather than shipped as files: one badge per service, found by
// the image name of the service's descriptor, plus the marker of a connection not saved yet.

#include <QIcon>
#include <QPixmap>

#include "store/ServiceDescriptor.h"

namespace vandrel {

inline constexpr int kNewConnectionImage = 5;

// The image of `index` (0..4 a service, 5 a new connection); a null icon for any other index,
// so a connection without a valid service shows no image.
QIcon ServiceIcon(int index);
inline QIcon ServiceIcon(TServiceCode service) { return ServiceIcon(static_cast<int>(service)); }

// The program's own image (window icon and the about box).
QIcon AppIcon();

// A large decorative picture of a cloud, drawn in the window's background colours.
QPixmap CloudPicture(int width);

}  // namespace vandrel
