/*
 * Paints SkinButton faces entirely in code. paintEvent picks a plate colour from the glyph and
 * shifts it for the disabled, pressed or hovered state. It then draws a plate whose shape depends
 * on the glyph kind and calls one glyph drawer. Hover is tracked in hovered_ by enterEvent and
 * leaveEvent, each followed by a repaint. Glyphs sit at fixed pixel offsets from the button
 * centre, so they do not scale with the button.
 */
#include "app/skin_button.h"

#include <QPainter>
#include <QPainterPath>

namespace morwent {
namespace {

// Pause, play and minimise fall through to the default slate colour.
QColor plate_colour(SkinButton::Glyph glyph) {
  switch (glyph) {
    case SkinButton::Glyph::start: return QColor(0xe8, 0x8a, 0x1a);
    case SkinButton::Glyph::folder: return QColor(0x2f, 0x6f, 0xb8);
    case SkinButton::Glyph::close: return QColor(0xc0, 0x39, 0x2b);
    default: return QColor(0x33, 0x44, 0x5c);
  }
}

void draw_folder(QPainter& p, const QRectF& r) {
  // Tab on the left, then the body.
  QRectF body(r.center().x() - 11, r.center().y() - 6, 22, 14);
  QPainterPath path;
  path.moveTo(body.left(), body.top() - 3);
  path.lineTo(body.left() + 8, body.top() - 3);
  path.lineTo(body.left() + 10, body.top());
  path.lineTo(body.right(), body.top());
  path.lineTo(body.right(), body.bottom());
  path.lineTo(body.left(), body.bottom());
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xff, 0xd8, 0x6b));
  p.drawPath(path);
  // The lighter fill covers tab and body first; this darker rectangle then covers all but the top
  // 3 pixels of the body, leaving a light strip and tab as the folder's back.
  p.setBrush(QColor(0xf5, 0xc1, 0x42));
  p.drawRect(QRectF(body.left(), body.top() + 3, body.width(), body.height() - 3));
}

void draw_start(QPainter& p, const QRectF& r) {
  // An arrow into a tray: "fetch it".
  QPointF c = r.center();
  // Round caps and joins keep the 4-pixel strokes from showing square ends.
  QPen pen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The shaft runs from 14 above the centre to 4 below, the chevron tip sits 5 below, and the open
  // tray is 36 wide, from 4 to 13 below.
  p.drawLine(QPointF(c.x(), c.y() - 14), QPointF(c.x(), c.y() + 4));
  p.drawPolyline(QPolygonF({QPointF(c.x() - 9, c.y() - 4), QPointF(c.x(), c.y() + 5), QPointF(c.x() + 9, c.y() - 4)}));
  p.drawPolyline(QPolygonF({QPointF(c.x() - 18, c.y() + 4), QPointF(c.x() - 18, c.y() + 13),
                            QPointF(c.x() + 18, c.y() + 13), QPointF(c.x() + 18, c.y() + 4)}));
}

void draw_pause(QPainter& p, const QRectF& r) {
  QPointF c = r.center();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(c.x() - 6, c.y() - 7, 4, 14), 1, 1);
  p.drawRoundedRect(QRectF(c.x() + 2, c.y() - 7, 4, 14), 1, 1);
}

void draw_play(QPainter& p, const QRectF& r) {
  QPointF c = r.center();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPolygon(QPolygonF({QPointF(c.x() - 4, c.y() - 8), QPointF(c.x() + 8, c.y()), QPointF(c.x() - 4, c.y() + 8)}));
}

void draw_minimise(QPainter& p, const QRectF& r) {
  QPointF c = r.center();
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(c.x() - 7, c.y() + 4), QPointF(c.x() + 7, c.y() + 4));
}

void draw_close(QPainter& p, const QRectF& r) {
  QPointF c = r.center();
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(c.x() - 6, c.y() - 6), QPointF(c.x() + 6, c.y() + 6));
  p.drawLine(QPointF(c.x() + 6, c.y() - 6), QPointF(c.x() - 6, c.y() + 6));
}

}  // namespace

SkinButton::SkinButton(Glyph glyph, QWidget* parent) : QAbstractButton(parent), glyph_(glyph) {
  setCursor(Qt::PointingHandCursor);
  // With no focus, clicking the button leaves keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
}

void SkinButton::enterEvent(QEnterEvent* event) {
  // hovered_ is kept by hand and a repaint is queued at once; the base handler still runs
  // afterwards.
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SkinButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void SkinButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts 1-pixel antialiased outlines on pixel centres, so they stay sharp
  // and inside the widget.
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

  bool caption = glyph_ == Glyph::minimise || glyph_ == Glyph::close;
  QColor plate = plate_colour(glyph_);
  // Disabled wins over pressed, and pressed over hovered; darker(125) and lighter(125) divide or
  // multiply the brightness by 1.25.
  if (!isEnabled()) {
    plate = QColor(0x70, 0x70, 0x70);
  } else if (isDown()) {
    plate = plate.darker(125);
  } else if (hovered_) {
    plate = plate.lighter(125);
  }

  if (caption) {
    // Caption buttons only show a plate under the pointer.
    if (hovered_ || isDown()) p.fillRect(rect(), plate);
  } else if (glyph_ == Glyph::pause || glyph_ == Glyph::play) {
    // A circle inset 3 pixels, with a translucent white rim.
    p.setPen(QPen(QColor(255, 255, 255, 160), 1.5));
    p.setBrush(plate);
    p.drawEllipse(r.adjusted(3, 3, -3, -3));
  } else {
    // A vertical gradient, lighter at the top, inside a darker 1-pixel outline.
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, plate.lighter(135));
    fill.setColorAt(1, plate);
    p.setPen(QPen(plate.darker(140), 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 5, 5);
  }

  // Opacity is set after the plate is drawn, so only the glyph is faded.
  if (!isEnabled()) p.setOpacity(0.6);
  switch (glyph_) {
    case Glyph::folder: draw_folder(p, r); break;
    case Glyph::start: draw_start(p, r); break;
    case Glyph::pause: draw_pause(p, r); break;
    case Glyph::play: draw_play(p, r); break;
    case Glyph::minimise: draw_minimise(p, r); break;
    case Glyph::close: draw_close(p, r); break;
  }
}

}  // namespace morwent
