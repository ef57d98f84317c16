/*
 * Draws every service image at run time instead of loading files. ServiceIcon turns an index into
 * a Badge, either the new-connection marker or the badge whose image name equals the descriptor's
 * IconName, and paints it at four sizes into one QIcon. AppIcon and CloudPicture both build their
 * cloud from CloudPath, scaled to the requested width. Nothing is cached, so each call paints its
 * pixmaps again.
 */
#include "dialogs/ServiceIcons.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <string_view>

#include "store/ServiceDescriptor.h"

namespace vandrel {
namespace {

struct Badge {
  std::string_view image;  // the service's image name, or the new-connection marker
  QColor fill;
  QColor text;
  const char* glyph;
};

constexpr std::string_view kNewConnectionName = "new_connection";

// Plain coloured badges with a short glyph; easy to tell apart at 16 pixels.
const std::array<Badge, 6> kBadges = {{
    {"googledrivec", QColor(0x2e, 0x9d, 0x4f), Qt::white, "G"},  // green
    {"onedrive", QColor(0x1f, 0x6f, 0xd1), Qt::white, "1"},      // blue
    {"dropboxc", QColor(0x3a, 0x4f, 0xd8), Qt::white, "D"},      // indigo
    {"azure", QColor(0x00, 0x9a, 0xb5), Qt::white, "Az"},        // teal
    {"s3", QColor(0xe0, 0x7a, 0x10), Qt::white, "S3"},           // orange
    {kNewConnectionName, QColor(0x8a, 0x93, 0x9e), Qt::white, "+"},  // grey
}};

// Linear search over the six badges; null when no entry matches, for example a descriptor whose
// IconName is not in the table.
const Badge* BadgeNamed(std::string_view image) {
  for (const Badge& badge : kBadges)
    if (badge.image == image) return &badge;
  return nullptr;
}

// Index kNewConnectionImage never reaches FindService. Any other index goes through ServiceCodeOf
// and FindService, and a missing descriptor gives null.
const Badge* BadgeOf(int index) {
  if (index == kNewConnectionImage) return BadgeNamed(kNewConnectionName);
  const ServiceDescriptor* service = FindService(ServiceCodeOf(index));
  return service ? BadgeNamed(service->IconName) : nullptr;
}

// The box is inset by half a pixel on each side so the antialiased outline stays inside the
// pixmap.
QPixmap DrawBadge(const Badge& badge, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF box(0.5, 0.5, size - 1.0, size - 1.0);
  const qreal radius = size * 0.22;
  p.setPen(QPen(badge.fill.darker(125), size >= 32 ? 1.5 : 1.0));
  p.setBrush(badge.fill);
  p.drawRoundedRect(box, radius, radius);

  QFont font("DejaVu Sans");
  font.setBold(true);
  const int glyphs = static_cast<int>(qstrlen(badge.glyph));
  // Two-character glyphs get a smaller font so they fit. At 32 px, "S3" gets 15 px (32 × 0.48 =
  // 15.36, truncated) and "G" gets 21 px.
  font.setPixelSize(static_cast<int>(size * (glyphs > 1 ? 0.48 : 0.66)));
  p.setFont(font);
  p.setPen(badge.text);
  p.drawText(box, Qt::AlignCenter, QString::fromLatin1(badge.glyph));
  return pixmap;
}

// The height is 0.6 × w, but the circles are sized from w. For w = 100 the base spans y 28.8 to
// 58.8 and the whole outline stays within 100 × 60.
QPainterPath CloudPath(qreal w) {
  // Three overlapping circles over a rounded base, merged into one outline.
  const qreal h = w * 0.6;
  QPainterPath base;
  base.addRoundedRect(QRectF(w * 0.05, h * 0.48, w * 0.9, h * 0.5), h * 0.25, h * 0.25);
  QPainterPath left, middle, right;
  left.addEllipse(QRectF(w * 0.14, h * 0.28, w * 0.34, w * 0.34));
  middle.addEllipse(QRectF(w * 0.34, h * 0.02, w * 0.42, w * 0.42));
  right.addEllipse(QRectF(w * 0.6, h * 0.32, w * 0.28, w * 0.28));
  return base.united(left).united(middle).united(right);
}

}  // namespace

QIcon ServiceIcon(int index) {
  const Badge* badge = BadgeOf(index);
  // A null badge gives a null icon, so a connection without a known service shows no image.
  if (!badge) return {};
  QIcon icon;
  for (int size : {16, 24, 32, 48}) icon.addPixmap(DrawBadge(*badge, size));
  return icon;
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x6f, 0xd1));
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.2, size * 0.2);
    // The cloud is 0.76 × size wide, so a 0.12 × size shift leaves equal margins left and right
    // (0.12 + 0.76 + 0.12 = 1).
    p.translate(size * 0.12, size * 0.25);
    p.setBrush(Qt::white);
    p.drawPath(CloudPath(size * 0.76));
    icon.addPixmap(pixmap);
  }
  return icon;
}

QPixmap CloudPicture(int width) {
  // The height is 0.62 × width, a little more than the cloud's 0.6. For width 200 the pixmap is
  // 124 px tall and the outline ends at 117.6.
  const int height = static_cast<int>(width * 0.62);
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xee, 0xf3, 0xf9));
  p.drawPath(CloudPath(width));
  return pixmap;
}

}  // namespace vandrel
