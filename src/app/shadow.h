#pragma once
// The soft drop shadow around a top-level window: a translucent,
// click-through window owned by it, `size` pixels larger on every side,
// that follows it through moves, resizes, showing, hiding, minimising and
// maximising. State lives in object properties, so any window can carry one:
//   "Vesper.WndShadow"        on the window: its shadow (QPointer<QWidget>)
//   "Vesper.WndShadow.Proc"   on the window: the event filter that follows it
//   "Vesper.WndShadow.Color"  on the shadow: colour as 0x00BBGGRR (uint)
//   "Vesper.WndShadow.Size"   on the shadow: width in pixels (int)
// UI thread only.

#include <QByteArray>
#include <QImage>
#include <QPainterPath>

#include <cstdint>
#include <optional>

class QPainter;
class QWidget;

namespace morwent {

inline constexpr char kShadowProperty[] = "Vesper.WndShadow";
inline constexpr char kShadowFilterProperty[] = "Vesper.WndShadow.Proc";
inline constexpr char kShadowColorProperty[] = "Vesper.WndShadow.Color";
inline constexpr char kShadowSizeProperty[] = "Vesper.WndShadow.Size";
inline constexpr char kShadowObjectName[] = "Vesper.Shadow";

// One shadow picture, loaded from its PNG bytes.
class ShadowImage {
 public:
  // False for 4 bytes or fewer, or bytes that are no picture; either way
  // what was held before is gone.
  bool load(const QByteArray& bytes);
  void release();
  bool empty() const { return image_.isNull(); }
  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  QSize dimensions() const { return image_.size(); }
  const QImage& image() const { return image_; }

 private:
  QByteArray bytes_;
  QImage image_;
};

// The two pictures, loaded on first paint and kept until released at exit.
struct ShadowImages {
  ShadowImage size5;   // picture A
  ShadowImage size10;  // picture B
};
ShadowImages& shadow_images();
void release_shadow_images();

// The pictures the black shadows of size 5 (A) and 10 (B) are cut from:
// 100 x 100, black, transparent inside, an alpha ramp along the edges and
// fainter rounded corners. As PNG bytes.
enum class ShadowPicture { a, b };
QByteArray shadow_picture_png(ShadowPicture which);

// size: absent means 5; below 1 removes the shadow (and returns false).
// Attaching again updates colour and size. False when `window` is not a
// top-level window.
bool attach_shadow(QWidget* window, std::uint32_t colour, std::optional<int> size = std::nullopt);
// visible: absent means the window's own visibility.
void update_shadow(QWidget* window, std::optional<bool> visible = std::nullopt);
// Renders the shadow for a surface of width x height (0: the shadow's own
// size) and hands it to the shadow window.
void paint_shadow(QWidget* window, int width, int height);

// The window's shadow, or nullptr.
QWidget* shadow_of(QWidget* window);

// Drawing, as paint_shadow does it, for a surface of width x height.
QImage draw_shadow_surface(int width, int height, std::uint32_t colour, int size);
void draw_nine_slice(QPainter& painter, const QImage& image, int width, int height);
QPainterPath rounded_rect_path(double x, double y, double width, double height, int radius);

}  // namespace morwent
