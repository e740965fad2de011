/*
 * Draws a soft shadow window around a top-level window and keeps it in place. attach_shadow
 * creates a ShadowWindow and a ShadowFollower event filter and records both as QPointer properties
 * on the window; colour and size live as properties on the shadow. Each move, resize, state
 * change, show or hide goes through update_shadow, which either hides the shadow or regrows it
 * around the frame and calls paint_shadow. paint_shadow renders a surface with draw_shadow_surface
 * and hands it to set_surface. Black shadows of size 5 or 10 are cut from lazily built 100 x 100
 * pictures by nine-slice scaling; every other shadow is stroked as nested rounded rings.
 */
#include "app/shadow.h"

#include <QBuffer>
#include <QEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace morwent {

namespace {

// Alpha of each picture from the outer edge inwards, and along the corner
// diagonal from the outer corner inwards.
struct Ramps {
  std::vector<int> top_left;      // top and left edges
  std::vector<int> bottom_right;  // bottom and right edges
  // Every diagonal value is lower than the edge value at the same depth, so corners fade sooner.
  // Each diagonal starts 0, 0, which leaves the two outermost corner pixels transparent.
  std::vector<int> diagonal;
};

// The ramp length sets the band width: 5 pixels for A and 10 for B, matching the shadow sizes
// picture_for maps to each. Both are function-local statics, built once on first call.
const Ramps& ramps(ShadowPicture which) {
  static const Ramps a{{15, 31, 53, 79, 111}, {15, 31, 53, 79, 111}, {0, 0, 8, 23, 50}};
  static const Ramps b{{11, 19, 28, 40, 53, 68, 85, 105, 122, 137},
                       {11, 19, 28, 40, 53, 68, 85, 105, 122, 124},
                       {0, 0, 1, 5, 11, 19, 31, 49, 69, 91}};
  return which == ShadowPicture::a ? a : b;
}

// Both pictures are squares of this side; the bands lie along its edges and everything farther
// inside stays transparent.
constexpr int kPictureSide = 100;

// A corner pixel `along` pixels from one edge and `across` from the other
// (along > across): from the diagonal value it rises evenly to the value
// of the edge it runs into, so the corner is rounder and fainter than the
// edges yet meets them without a step.
int corner_alpha(const Ramps& r, const std::vector<int>& edge, int across, int along) {
  const int n = static_cast<int>(edge.size());
  // On the diagonal itself the diagonal value is returned as is, without interpolation.
  if (along == across) return r.diagonal[across];
  // n - across is never zero here, because callers pass along < n. Example with A, across 2 and
  // along 4: t = 2 / 3, so alpha = 8 + (53 - 8) * 2 / 3 = 38.
  const double t = static_cast<double>(along - across) / (n - across);
  return static_cast<int>(std::lround(r.diagonal[across] + (edge[across] - r.diagonal[across]) * t));
}

int picture_alpha(const Ramps& r, int x, int y) {
  const int n = static_cast<int>(r.diagonal.size());
  const int last = kPictureSide - 1;
  // `last - y < n` tests the bottom band: with A, rows 0 to 4 are top and rows 95 to 99 are
  // bottom.
  const bool top = y < n, bottom = last - y < n, left = x < n, right = last - x < n;
  const int dy = top ? y : last - y;  // distance from the nearer horizontal edge
  const int dx = left ? x : last - x;
  // Top and left share one ramp, and bottom and right share the other; the two differ only in B's
  // innermost value.
  const std::vector<int>& horizontal = top ? r.top_left : r.bottom_right;
  const std::vector<int>& vertical = left ? r.top_left : r.bottom_right;
  const bool in_rows = top || bottom, in_columns = left || right;
  // In a corner the smaller distance becomes `across`, and the ramp of the edge it is measured
  // from is used. Pixel (4, 2) in A has dy 2 < dx 4, so the top ramp gives 38.
  if (in_rows && in_columns) {
    return dx > dy ? corner_alpha(r, horizontal, dy, dx) : corner_alpha(r, vertical, dx, dy);
  }
  if (in_rows) return horizontal[dy];
  if (in_columns) return vertical[dx];
  // Pixels outside every band are fully transparent, which leaves the picture's middle clear.
  return 0;
}

// Red comes from the low byte and blue from the third byte; alpha is clamped into 0..255.
QColor to_qcolor(std::uint32_t colour, int alpha) {
  return QColor(static_cast<int>(colour & 0xff), static_cast<int>((colour >> 8) & 0xff),
                static_cast<int>((colour >> 16) & 0xff), std::clamp(alpha, 0, 255));
}

// The shadow window: shows the last rendered surface, nothing else.
class ShadowWindow : public QWidget {
 public:
  // With Qt::Tool and a parent, this is a separate top-level window that Qt deletes with the
  // owner. Together with the attributes below, it takes no focus, is not activated when shown and
  // lets input pass through to whatever lies under it.
  explicit ShadowWindow(QWidget* owner)
      : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
    setObjectName(QString::fromLatin1(kShadowObjectName));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setEnabled(false);
  }

  void set_surface(QImage surface, int size) {
    surface_ = std::move(surface);
    // Only the ring is part of the window, so the owner is never covered,
    // even where no compositor blends the transparent middle.
    const QRect outer(QPoint(0, 0), surface_.size());
    // Example: a 410 x 310 surface with size 5 keeps the outer 5-pixel frame and cuts out the 400
    // x 300 middle.
    const QRegion ring = QRegion(outer).subtracted(QRegion(outer.adjusted(size, size, -size, -size)));
    // Setting the mask only when the ring changes skips redundant work on moves that keep the same
    // size.
    if (ring != mask()) setMask(ring);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Source copies the surface alpha unchanged instead of blending over earlier contents, so
    // translucent pixels stay translucent.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, surface_);
  }

 private:
  QImage surface_;
};

// Stands in for the window procedure: the shadow follows the window.
class ShadowFollower : public QObject {
 public:
  // Parented to the window, so it is destroyed with it.
  explicit ShadowFollower(QWidget* window) : QObject(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<QWidget*>(watched);
    if (!window) return false;
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        update_shadow(window);
        break;
      case QEvent::Show:
        // Show and Hide pass the visibility explicitly instead of letting update_shadow read the
        // window's own flag.
        update_shadow(window, true);
        break;
      case QEvent::Hide:
        update_shadow(window, false);
        break;
      default:
        break;
    }
    return false;  // the window handles every event as before
  }
};

template <typename T>
T* pointer_property(const QObject* object, const char* name) {
  const QVariant value = object->property(name);
  return value.canConvert<QPointer<T>>() ? value.value<QPointer<T>>().data() : nullptr;
}

const ShadowImage* picture_for(std::uint32_t colour, int size) {
  // Only black shadows of size 5 or 10 use a picture; any other colour or size gets nullptr and is
  // drawn as rings. The picture is built on first use. If loading fails, the empty image is still
  // returned, and loading is tried again on the next call.
  if (colour != 0 || (size != 5 && size != 10)) return nullptr;
  ShadowImage& image = size == 5 ? shadow_images().size5 : shadow_images().size10;
  if (image.empty()) image.load(shadow_picture_png(size == 5 ? ShadowPicture::a : ShadowPicture::b));
  return &image;
}

}  // namespace

bool ShadowImage::load(const QByteArray& bytes) {
  release();
  if (bytes.size() <= 4) return false;
  // The PNG bytes are kept next to the decoded image until release clears both.
  bytes_ = bytes;
  if (!image_.loadFromData(bytes_)) {
    release();
    return false;
  }
  return true;
}

void ShadowImage::release() {
  image_ = QImage();
  bytes_.clear();
}

// Created on first call and shared by every shadow, so each picture is decoded once until
// released.
ShadowImages& shadow_images() {
  static ShadowImages images;
  return images;
}

// After this, the next picture_for call for that size rebuilds and reloads the picture.
void release_shadow_images() {
  shadow_images().size5.release();
  shadow_images().size10.release();
}

QByteArray shadow_picture_png(ShadowPicture which) {
  const Ramps& r = ramps(which);
  // Non-premultiplied ARGB, so qRgba stores black with the ramp alpha unchanged; the PNG is then
  // encoded into memory through a QBuffer.
  QImage image(kPictureSide, kPictureSide, QImage::Format_ARGB32);
  for (int y = 0; y < kPictureSide; ++y) {
    for (int x = 0; x < kPictureSide; ++x) image.setPixel(x, y, qRgba(0, 0, 0, picture_alpha(r, x, y)));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QWidget* shadow_of(QWidget* window) { return window ? pointer_property<QWidget>(window, kShadowProperty) : nullptr; }

bool attach_shadow(QWidget* window, std::uint32_t colour, std::optional<int> size) {
  if (!window || !window->isWindow()) return false;

  // A size below 1 tears everything down. The shadow's properties are cleared before it is
  // deleted, and the window's pointers are cleared. The follower is taken out of the filter chain
  // before deletion, so no event is sent to a deleted object.
  if (size && *size < 1) {
    if (QWidget* shadow = shadow_of(window)) {
      shadow->setProperty(kShadowColorProperty, QVariant());
      shadow->setProperty(kShadowSizeProperty, QVariant());
      delete shadow;
    }
    window->setProperty(kShadowProperty, QVariant());
    if (QObject* follower = pointer_property<QObject>(window, kShadowFilterProperty)) {
      window->removeEventFilter(follower);
      delete follower;
    }
    window->setProperty(kShadowFilterProperty, QVariant());
    return false;
  }

  QWidget* shadow = shadow_of(window);
  if (!shadow) {
    // Created only once: attaching again keeps the same shadow and filter and only replaces colour
    // and size.
    shadow = new ShadowWindow(window);
    window->setProperty(kShadowProperty, QVariant::fromValue(QPointer<QWidget>(shadow)));
  }
  shadow->setProperty(kShadowColorProperty, static_cast<uint>(colour));
  shadow->setProperty(kShadowSizeProperty, size.value_or(5));
  // Painted right away, so the shadow appears without waiting for the next move or resize.
  update_shadow(window);
  if (!pointer_property<QObject>(window, kShadowFilterProperty)) {
    auto* follower = new ShadowFollower(window);
    window->installEventFilter(follower);
    window->setProperty(kShadowFilterProperty, QVariant::fromValue(QPointer<QObject>(follower)));
  }
  return true;
}

void update_shadow(QWidget* window, std::optional<bool> visible) {
  QWidget* shadow = shadow_of(window);
  if (!shadow) return;
  // Maximised and minimised windows get no shadow; an explicit `visible` overrides isVisible().
  if (!visible.value_or(window->isVisible()) || window->isMaximized() || window->isMinimized()) {
    shadow->hide();
    return;
  }
  const QRect frame = window->frameGeometry();
  // An empty frame leaves the shadow as it was, neither hidden nor moved.
  if (frame.width() == 0 || frame.height() == 0) return;
  const int size = shadow->property(kShadowSizeProperty).toInt();
  // Example: a 400 x 300 frame at (100, 100) with size 5 puts the shadow at (95, 95) with size 410
  // x 310, and a surface of that size is drawn.
  shadow->setGeometry(frame.adjusted(-size, -size, size, size));
  paint_shadow(window, frame.width() + 2 * size, frame.height() + 2 * size);
  if (shadow->isHidden()) shadow->show();
}

void paint_shadow(QWidget* window, int width, int height) {
  // dynamic_cast yields null when the property holds something other than a ShadowWindow, which
  // ends the call.
  auto* shadow = dynamic_cast<ShadowWindow*>(shadow_of(window));
  if (!shadow) return;
  if (width == 0 || height == 0) {
    width = shadow->width();
    height = shadow->height();
    if (width == 0 || height == 0) return;
  }
  const std::uint32_t colour = shadow->property(kShadowColorProperty).toUInt();
  const int size = shadow->property(kShadowSizeProperty).toInt();
  shadow->set_surface(draw_shadow_surface(width, height, colour, size), size);
}

QImage draw_shadow_surface(int width, int height, std::uint32_t colour, int size) {
  // Filled transparent, so every pixel not drawn below stays invisible.
  QImage surface(width, height, QImage::Format_ARGB32_Premultiplied);
  surface.fill(Qt::transparent);
  QPainter painter(&surface);
  if (const ShadowImage* picture = picture_for(colour, size)) {
    // An empty picture leaves the whole surface transparent; rings are not drawn in its place.
    if (!picture->empty()) draw_nine_slice(painter, picture->image(), width, height);
    return surface;
  }
  // Rings, faint outside and stronger towards the window.
  const QRegion outer(0, 0, width, height);
  // XOR of the outer rect with the inner one clips drawing to the size-wide ring, so no ring can
  // reach the window area.
  painter.setClipRegion(outer.xored(QRegion(size, size, width - 2 * size, height - 2 * size)));
  painter.setRenderHint(QPainter::Antialiasing);
  // Alpha grows by step per ring, from outer to inner. Size 5 gives step 20 and rings of 20, 40,
  // 60, 80, 100. Size 12 gives step 12, reaching 144.
  const int step = size < 9 ? 100 / size : 150 / size;
  for (int i = 1; i <= size; ++i) {
    painter.setPen(QPen(to_qcolor(colour, i * step), 1));
    painter.setBrush(Qt::NoBrush);
    // Ring i is a 1-pixel rounded outline inset by i - 1, so consecutive rings lie side by side
    // from the surface edge inwards.
    painter.drawPath(rounded_rect_path(i - 1, i - 1, width - 2 * i + 1, height - 2 * i + 1, 4));
  }
  return surface;
}

void draw_nine_slice(QPainter& painter, const QImage& image, int width, int height) {
  const int iw = image.width(), ih = image.height();
  // For the 100 x 100 pictures the inset is 20, wider than either ramp, so whole corners are
  // copied and only flat parts are stretched.
  const int inset = iw > 80 && ih > 80 ? 20 : iw > 50 && ih > 50 ? 10 : 5;
  const int sw = iw - 2 * inset, sh = ih - 2 * inset;  // middle of the picture
  const int tw = width - 2 * inset, th = height - 2 * inset;  // middle of the surface
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // Scaling without filtering keeps the copied alpha values instead of blending neighbouring
  // pixels.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // Empty targets are skipped. For example, a surface narrower than twice the inset gives tw <= 0,
  // so the top, bottom and middle pieces are not drawn.
  auto piece = [&](int tx, int ty, int w, int h, int sx, int sy, int s_w, int s_h) {
    if (w > 0 && h > 0) painter.drawImage(QRect(tx, ty, w, h), image, QRect(sx, sy, s_w, s_h));
  };
  // The four corners are drawn unscaled, then the four edges stretched along one axis, then the
  // middle in both. Example: a 410 x 310 surface maps the 60 x 60 picture middle onto 370 x 270.
  piece(0, 0, inset, inset, 0, 0, inset, inset);
  piece(width - inset, 0, inset, inset, iw - inset, 0, inset, inset);
  piece(0, height - inset, inset, inset, 0, ih - inset, inset, inset);
  piece(width - inset, height - inset, inset, inset, iw - inset, ih - inset, inset, inset);
  piece(inset, 0, tw, inset, inset, 0, sw, inset);
  piece(inset, height - inset, tw, inset, inset, ih - inset, sw, inset);
  piece(0, inset, inset, th, 0, inset, inset, sh);
  piece(width - inset, inset, inset, th, iw - inset, inset, inset, sh);
  piece(inset, inset, tw, th, inset, inset, sw, sh);
  // Undoes the composition mode and render hint, so the caller's painter is left as it was.
  painter.restore();
}

QPainterPath rounded_rect_path(double x, double y, double width, double height, int radius) {
  QPainterPath path;
  if (radius <= 0) {
    path.addRect(x, y, width, height);
    return path;
  }
  // The radius is clamped into 1..100 and d is the side of each arc's box, so radius 4 gives 8 x 8
  // corner arcs.
  const double d = 2.0 * std::clamp(radius, 1, 100);
  // Clockwise on screen from the top-left corner; Qt counts angles the
  // other way round, hence the negative sweeps.
  path.arcMoveTo(x, y, d, d, 180);
  path.arcTo(x, y, d, d, 180, -90);
  path.arcTo(x + width - d, y, d, d, 90, -90);
  path.arcTo(x + width - d, y + height - d, d, d, 0, -90);
  path.arcTo(x, y + height - d, d, d, 270, -90);
  path.closeSubpath();
  return path;
}

}  // namespace morwent
