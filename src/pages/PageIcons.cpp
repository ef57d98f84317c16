/*
 * Draws each page icon once on a 32 by 32 transparent pixmap with antialiased QPainter strokes,
 * then hands out the cached QIcon on later requests. Helpers draw the folder outline, an arrow and
 * a plus sign, and some icons layer them: FolderUp and AddFolder paint the folder first and the
 * mark on top of it. The queue icons reuse the drawing of the tool-strip Download and Upload
 * icons.
 */
#include "pages/PageIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <map>

namespace vandrel {
namespace {

const QColor kInk(0x33, 0x4e, 0x68);
const QColor kFolder(0xe8, 0xb3, 0x3c);
const QColor kGreen(0x2e, 0x8b, 0x57);
const QColor kBlue(0x2a, 0x6f, 0xc9);
const QColor kRed(0xc6, 0x3d, 0x3d);

// The outline is a tab from x 3 to 12 at y 9, a slope to x 15 at y 12, then the body out to x 29
// and down to y 27; the border is the fill darkened by 140.
void folder(QPainter& p, const QColor& fill) {
  QPainterPath path;
  path.moveTo(3, 9);
  path.lineTo(12, 9);
  path.lineTo(15, 12);
  path.lineTo(29, 12);
  path.lineTo(29, 27);
  path.lineTo(3, 27);
  path.closeSubpath();
  p.setPen(QPen(fill.darker(140), 1.5));
  p.setBrush(fill);
  p.drawPath(path);
}

// A vertical shaft from top to bottom with a two-stroke head at one end; e.g. down with top 4 and
// bottom 22 puts the tip at y 22 and starts the head strokes at (x-7, 15) and (x+7, 15).
void arrow(QPainter& p, const QColor& color, bool down, qreal x, qreal top, qreal bottom) {
  p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(x, top), QPointF(x, bottom));
  const qreal tip = down ? bottom : top;
  const qreal back = down ? tip - 7 : tip + 7;
  p.drawLine(QPointF(x - 7, back), QPointF(x, tip));
  p.drawLine(QPointF(x + 7, back), QPointF(x, tip));
}

void plus(QPainter& p, const QColor& color, qreal cx, qreal cy, qreal r) {
  p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(cx - r, cy), QPointF(cx + r, cy));
  p.drawLine(QPointF(cx, cy - r), QPointF(cx, cy + r));
}

// Every case draws inside the 32 pixel square; a value with no case gives a blank transparent
// image.
QPixmap draw(PageIcon icon) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (icon) {
    case PageIcon::Folder:
      folder(p, kFolder);
      break;
    case PageIcon::File: {
      QPainterPath path;
      path.moveTo(7, 3);
      path.lineTo(20, 3);
      path.lineTo(26, 9);
      path.lineTo(26, 29);
      path.lineTo(7, 29);
      path.closeSubpath();
      p.setPen(QPen(kInk, 1.5));
      p.setBrush(Qt::white);
      p.drawPath(path);
      p.drawLine(QPointF(11, 15), QPointF(22, 15));
      p.drawLine(QPointF(11, 20), QPointF(22, 20));
      p.drawLine(QPointF(11, 25), QPointF(18, 25));
      break;
    }
    case PageIcon::Bucket: {
      QPainterPath path;
      path.moveTo(5, 8);
      path.lineTo(27, 8);
      path.lineTo(24, 28);
      path.lineTo(8, 28);
      path.closeSubpath();
      p.setPen(QPen(kBlue.darker(130), 1.5));
      p.setBrush(kBlue.lighter(150));
      p.drawPath(path);
      p.setBrush(kBlue.lighter(120));
      p.drawEllipse(QRectF(5, 5, 22, 6));
      break;
    }
    case PageIcon::Root:
      p.setPen(QPen(kBlue.darker(120), 1.5));
      p.setBrush(QColor(0xdc, 0xe9, 0xf7));
      p.drawEllipse(QRectF(3, 12, 12, 12));
      p.drawEllipse(QRectF(10, 7, 14, 14));
      p.drawEllipse(QRectF(17, 12, 12, 12));
      p.setPen(Qt::NoPen);
      // The pen is off, so this rectangle fills the gaps between the three circles without drawing
      // outlines inside the shape.
      p.drawRect(QRectF(9, 16, 14, 8));
      break;
    case PageIcon::FolderUp:
      folder(p, kFolder);
      // Up arrow: the tip is at y 13 and the head strokes start at (9, 20) and (23, 20), over the
      // folder body, whose top edge is at y 12.
      arrow(p, kInk, false, 16, 13, 25);
      break;
    case PageIcon::Reload: {
      p.setPen(QPen(kGreen, 3, Qt::SolidLine, Qt::RoundCap));
      // Angles are in sixteenths of a degree: the arc starts at 60 degrees and sweeps 280, leaving
      // an 80 degree opening where the polygon head is drawn.
      p.drawArc(QRectF(6, 6, 20, 20), 60 * 16, 280 * 16);
      p.setBrush(kGreen);
      p.setPen(Qt::NoPen);
      QPolygonF head;
      head << QPointF(19, 2) << QPointF(27, 8) << QPointF(18, 12);
      p.drawPolygon(head);
      break;
    }
    case PageIcon::AddFolder:
      folder(p, kFolder);
      plus(p, kGreen.darker(110), 16, 19, 5);
      break;
    case PageIcon::Delete:
      p.setPen(QPen(kRed, 4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 8), QPointF(24, 24));
      p.drawLine(QPointF(24, 8), QPointF(8, 24));
      break;
    case PageIcon::Download:
    // Queue rows share the tool-strip pictures, so QueueDownload and Download look the same.
    case PageIcon::QueueDownload:
      arrow(p, kBlue, true, 16, 4, 22);
      p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(6, 28), QPointF(26, 28));
      break;
    case PageIcon::Upload:
    case PageIcon::QueueUpload:
      arrow(p, kGreen, false, 16, 6, 24);
      p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(6, 28), QPointF(26, 28));
      break;
    case PageIcon::Logout:
      p.setPen(QPen(kInk, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF() << QPointF(15, 6) << QPointF(6, 6) << QPointF(6, 26) << QPointF(15, 26));
      p.setPen(QPen(kRed, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(12, 16), QPointF(27, 16));
      p.drawLine(QPointF(21, 10), QPointF(27, 16));
      p.drawLine(QPointF(21, 22), QPointF(27, 16));
      break;
    case PageIcon::Add:
      plus(p, kGreen, 16, 16, 9);
      break;
  }
  return pixmap;
}

}  // namespace

QIcon PageIconFor(PageIcon icon) {
  // Keyed by icon, so each picture is drawn at most once per process; the map has no lock, and
  // QPixmap drawing belongs to the GUI thread.
  static std::map<PageIcon, QIcon> cache;
  auto found = cache.find(icon);
  if (found != cache.end()) return found->second;
  QIcon made(draw(icon));
  cache.emplace(icon, made);
  return made;
}

}  // namespace vandrel
