/*
 * Tests the shadow module end to end: the two built-in PNG pictures, the nine-sliced surfaces
 * drawn from them, ShadowImage loading, tinted rings in other colours, and the separate shadow
 * window that attach_shadow keeps around a frameless top-level window. expect_ramps holds both the
 * pictures and the drawn black surfaces to the same per-depth alpha tables in kPictures, so the
 * two cannot drift apart. The window tests poll through settle() until the shadow's geometry and
 * visibility catch up, rather than assuming when events arrive. A size of 0 or below removes the
 * shadow, and attaching again updates the existing one in place.
 */
#include "app/shadow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <vector>

namespace morwent {
namespace {

// argc and argv are static because QApplication keeps references to them for its whole lifetime.
// The application is created only on the first call and reused by every later test.
QApplication* app() {
  static int argc = 1;
  static char name[] = "shadow_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
  return qobject_cast<QApplication*>(QApplication::instance());
}

// Handles events until the condition holds; generous, never relied on for speed.
bool settle(const std::function<bool()>& condition, int limit_ms = 30000) {
  // Events are processed in slices of up to 20 ms with a 5 ms sleep between polls, so
  // window-system and timer events get delivered. The function returns false once limit_ms has
  // passed, 30 s by default.
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Each row holds the expected alpha per depth, counted inward from the outer edge: along the top
// and left edges, along the bottom and right edges, and along the corner diagonals. The length of
// diagonal sets the ring width.
struct PictureCase {
  ShadowPicture which;
  std::vector<int> top_left;
  std::vector<int> bottom_right;
  std::vector<int> diagonal;
};

// Picture A's ring is 5 deep and B's is 10. In B the bottom-right ramp differs from the top-left
// one only at the innermost depth. The tables are compared literally.
const PictureCase kPictures[] = {
    {ShadowPicture::a, {15, 31, 53, 79, 111}, {15, 31, 53, 79, 111}, {0, 0, 8, 23, 50}},
    {ShadowPicture::b,
     {11, 19, 28, 40, 53, 68, 85, 105, 122, 137},
     {11, 19, 28, 40, 53, 68, 85, 105, 122, 124},
     {0, 0, 1, 5, 11, 19, 31, 49, 69, 91}},
};

// The alpha ramps of a shadow surface, `ring` wide, read from the image
// along each edge at `positions` and along the four corner diagonals.
void expect_ramps(const QImage& image, const PictureCase& c, const std::vector<int>& positions) {
  // For an edge position p and a depth d, the four edge pixels are (p,d), (d,p), (p,h-1-d) and
  // (w-1-d,p). The pixel one step past the ring, at depth n, and the middle row must both be fully
  // transparent.
  const int n = static_cast<int>(c.diagonal.size());
  const int w = image.width(), h = image.height();
  auto alpha = [&](int x, int y) { return qAlpha(image.pixel(x, y)); };
  for (int p : positions) {
    for (int d = 0; d < n; ++d) {
      EXPECT_EQ(alpha(p, d), c.top_left[d]) << "top, x " << p << " depth " << d;
      EXPECT_EQ(alpha(d, p), c.top_left[d]) << "left, y " << p << " depth " << d;
      EXPECT_EQ(alpha(p, h - 1 - d), c.bottom_right[d]) << "bottom, x " << p << " depth " << d;
      EXPECT_EQ(alpha(w - 1 - d, p), c.bottom_right[d]) << "right, y " << p << " depth " << d;
    }
    EXPECT_EQ(alpha(p, n), 0) << "inside is transparent";
    EXPECT_EQ(alpha(p, h / 2), 0);
  }
  // Corners are walked diagonally inward from all four corners; for picture A, depth 2 must read 8
  // at each of them.
  for (int d = 0; d < n; ++d) {
    EXPECT_EQ(alpha(d, d), c.diagonal[d]) << "top-left corner " << d;
    EXPECT_EQ(alpha(w - 1 - d, d), c.diagonal[d]) << "top-right corner " << d;
    EXPECT_EQ(alpha(d, h - 1 - d), c.diagonal[d]) << "bottom-left corner " << d;
    EXPECT_EQ(alpha(w - 1 - d, h - 1 - d), c.diagonal[d]) << "bottom-right corner " << d;
  }
}

// Each picture must decode to 100x100, match its ramps at 20, 50 and 79, and have zero RGB in
// every pixel. Masking with 0xffffff drops the alpha byte, so only the colour is tested.
TEST(ShadowPictureTest, PicturesCarryTheExactRampsAndCorners) {
  app();
  for (const PictureCase& c : kPictures) {
    SCOPED_TRACE(c.which == ShadowPicture::a ? "picture A" : "picture B");
    ShadowImage image;
    ASSERT_TRUE(image.load(shadow_picture_png(c.which)));
    ASSERT_EQ(image.dimensions(), QSize(100, 100));
    expect_ramps(image.image(), c, {20, 50, 79});
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) ASSERT_EQ(image.image().pixel(x, y) & 0xffffff, 0u) << "all black";
    }
  }
}

// For black, the surface is the window size plus size on each side, and it must reproduce the
// picture's ramps exactly. This holds for a large window and for an odd 61x43 one. With size 10
// the latter gives an 81x63 surface, sampled at 25, 31 and 37, all away from the corners.
TEST(ShadowPictureTest, NineSlicedSurfaceKeepsTheRampsAtAnySize) {
  app();
  // The black shadows of size 5 and 10 are cut from pictures A and B.
  const struct {
    int size;
    const PictureCase& picture;
  } cases[] = {{5, kPictures[0]}, {10, kPictures[1]}};
  for (const auto& c : cases) {
    for (QSize window : {QSize(800, 500), QSize(61, 43)}) {
      SCOPED_TRACE(testing::Message() << "size " << c.size << ", window " << window.width() << "x" << window.height());
      const QImage surface =
          draw_shadow_surface(window.width() + 2 * c.size, window.height() + 2 * c.size, 0, c.size);
      expect_ramps(surface, c.picture, {25, surface.height() / 2, surface.height() - 26});
    }
  }
}

// After a good load, each bad input must fail and also drop the earlier image, leaving it empty at
// 0x0. The bad inputs are an empty array, a four-byte prefix and plain text.
TEST(ShadowPictureTest, ImageHolderRefusesWhatIsNoPicture) {
  app();
  ShadowImage image;
  ASSERT_TRUE(image.load(shadow_picture_png(ShadowPicture::a)));
  for (const QByteArray& bytes : {QByteArray(), QByteArray("\x89PNG", 4), QByteArray("not a picture at all")}) {
    EXPECT_FALSE(image.load(bytes));
    EXPECT_TRUE(image.empty());  // what it held before is released
    EXPECT_EQ(image.dimensions(), QSize(0, 0));
  }
}

// Surfaces in other colours or sizes are drawn as rings of the given colour. With the 0x00BBGGRR
// layout, 0x000000FF comes out red and 0x00FF0000 blue. Each case checks the left ring at
// mid-height across a 200x120 surface.
TEST(ShadowPictureTest, OtherColoursAndSizesAreDrawnAsRingsOutsideTheWindow) {
  app();
  const struct {
    std::uint32_t colour;  // 0x00BBGGRR
    int size;
    QRgb expected;  // the colour at full strength
  } cases[] = {
      {0x000000FF, 3, qRgb(255, 0, 0)},
      {0x00FF0000, 8, qRgb(0, 0, 255)},
      {0x00000000, 12, qRgb(0, 0, 0)},
      {0x0000FF00, 5, qRgb(0, 255, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour " << std::hex << c.colour << std::dec << " size " << c.size);
    // Converting to ARGB32 makes pixel() return colour channels that are not scaled by alpha. A
    // faint red pixel therefore still reads close to 255 red, within the tolerance of 8.
    const QImage surface = draw_shadow_surface(200, 120, c.colour, c.size).convertToFormat(QImage::Format_ARGB32);
    const int y = surface.height() / 2;
    for (int x = 0; x < c.size; ++x) {  // ring x + 1 runs along column x
      const QRgb px = surface.pixel(x, y);
      EXPECT_GT(qAlpha(px), 0) << "column " << x;
      EXPECT_NEAR(qRed(px), qRed(c.expected), 8) << "column " << x;
      EXPECT_NEAR(qGreen(px), qGreen(c.expected), 8) << "column " << x;
      EXPECT_NEAR(qBlue(px), qBlue(c.expected), 8) << "column " << x;
    }
    // Faint outside, stronger towards the window.
    EXPECT_LT(qAlpha(surface.pixel(0, y)), qAlpha(surface.pixel(c.size - 2, y)));
    // Column size is the first column of the window area, and the surface leaves it untouched.
    EXPECT_EQ(qAlpha(surface.pixel(c.size, y)), 0) << "clipped to the outside of the window";
    EXPECT_EQ(qAlpha(surface.pixel(100, y)), 0);
  }
}

// Each test gets a frameless 800x500 top-level window at (50,50) that is already visible. The
// shadow is the window's child, so deleting the window in TearDown also removes the shadow.
class ShadowWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    window_ = new QWidget(nullptr, Qt::FramelessWindowHint);
    window_->setGeometry(50, 50, 800, 500);
    window_->show();
    ASSERT_TRUE(settle([&] { return window_->isVisible(); }));
  }
  void TearDown() override { delete window_.data(); }

  QWidget* shadow() { return shadow_of(window_); }
  // The frame geometry is grown by size on every side. At (50,50) with 800x500 and size 10, that
  // gives (40,40,820,520).
  QRect expected(int size) { return window_->frameGeometry().adjusted(-size, -size, size, size); }
  bool follows(int size) {
    return settle([&] { return shadow() && shadow()->isVisible() && shadow()->geometry() == expected(size); });
  }
  // Hidden means the shadow still exists but is not visible. It is hidden with the window, not
  // destroyed.
  bool hidden() {
    return settle([&] { return shadow() && !shadow()->isVisible(); });
  }
  // Counts the window's non-widget children, which lets the tests prove that re-attaching adds no
  // helper object and that removal leaves none behind.
  int non_widget_children() {
    int n = 0;
    for (QObject* child : window_->children()) n += child->isWidgetType() ? 0 : 1;
    return n;
  }

  QPointer<QWidget> window_;
};

// The shadow must track a move, a resize and a combined change. It hides with the window, and also
// when the window is minimised or maximised, and comes back on showNormal. It still follows a move
// made after maximising.
TEST_F(ShadowWindowTest, FollowsTheWindowThroughEveryChange) {
  ASSERT_TRUE(attach_shadow(window_, 0, 10));
  ASSERT_TRUE(follows(10));
  EXPECT_EQ(shadow()->geometry(), QRect(40, 40, 820, 520));
  EXPECT_TRUE(shadow()->isWindow());
  // The shadow is its own top-level window, yet it has the window as parent, so it goes when the
  // window is deleted.
  EXPECT_EQ(shadow()->parentWidget(), window_.data());  // owned by the window

  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"move", [&] { window_->move(200, 150); }},
      {"resize", [&] { window_->resize(640, 360); }},
      {"move and resize", [&] { window_->setGeometry(10, 20, 300, 200); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    EXPECT_TRUE(follows(10));
  }

  window_->hide();
  EXPECT_TRUE(hidden());
  window_->show();
  EXPECT_TRUE(follows(10));

  window_->showMinimized();
  EXPECT_TRUE(hidden());
  window_->showNormal();
  EXPECT_TRUE(follows(10));

  window_->showMaximized();
  EXPECT_TRUE(hidden());
  window_->showNormal();
  EXPECT_TRUE(follows(10));
  window_->move(70, 80);
  EXPECT_TRUE(follows(10));
}

TEST_F(ShadowWindowTest, IsClickThroughAndNeverTakesFocus) {
  ASSERT_TRUE(attach_shadow(window_, 0, 10));
  ASSERT_TRUE(follows(10));
  const Qt::WindowFlags flags = shadow()->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(shadow()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(shadow()->testAttribute(Qt::WA_ShowWithoutActivating));
  // Only the ring belongs to the shadow window: the window itself is never covered.
  const QRegion mask = shadow()->mask();
  EXPECT_TRUE(mask.contains(QPoint(0, 0)));
  EXPECT_TRUE(mask.contains(QPoint(9, 260)));
  EXPECT_FALSE(mask.contains(QPoint(10, 10)));
  EXPECT_FALSE(mask.contains(QPoint(410, 260)));
}

// A second attach must reuse the same shadow window, take the new colour and size, keep the same
// follower property, and add no helper object. Leaving out the size gives 5.
TEST_F(ShadowWindowTest, AttachingAgainUpdatesWithoutFollowingTwice) {
  ASSERT_TRUE(attach_shadow(window_, 0, 10));
  ASSERT_TRUE(follows(10));
  QPointer<QWidget> first = shadow();
  const QVariant follower = window_->property(kShadowFilterProperty);
  const int children = non_widget_children();

  ASSERT_TRUE(attach_shadow(window_, 0x000000FF, 4));
  EXPECT_EQ(shadow(), first.data());
  EXPECT_EQ(shadow()->property(kShadowColorProperty).toUInt(), 0x000000FFu);
  EXPECT_EQ(shadow()->property(kShadowSizeProperty).toInt(), 4);
  EXPECT_TRUE(follows(4));
  EXPECT_EQ(window_->property(kShadowFilterProperty), follower);
  EXPECT_EQ(non_widget_children(), children);

  ASSERT_TRUE(attach_shadow(window_, 0));  // size not given: 5
  EXPECT_EQ(shadow()->property(kShadowSizeProperty).toInt(), 5);
  window_->move(300, 300);
  EXPECT_TRUE(follows(5));
}

// A size of 0 returns false and deletes the shadow, and it restores the window's dynamic
// properties and non-widget children to what they were before attaching. The window can then move,
// hide and show with nothing attached. A negative size is just another removal, and attaching
// again still works.
TEST_F(ShadowWindowTest, RemovalRestoresEverything) {
  const int children = non_widget_children();
  const QList<QByteArray> properties = window_->dynamicPropertyNames();
  ASSERT_TRUE(attach_shadow(window_, 0, 10));
  ASSERT_TRUE(follows(10));
  QPointer<QWidget> shadow_window = shadow();

  EXPECT_FALSE(attach_shadow(window_, 0, 0));
  EXPECT_TRUE(shadow_window.isNull());
  EXPECT_EQ(shadow_of(window_), nullptr);
  EXPECT_EQ(window_->dynamicPropertyNames(), properties);
  EXPECT_EQ(non_widget_children(), children);
  window_->move(120, 130);  // nothing follows any more, nothing breaks
  window_->hide();
  window_->show();
  QApplication::processEvents();

  EXPECT_FALSE(attach_shadow(window_, 0, -3));  // removing twice is harmless
  ASSERT_TRUE(attach_shadow(window_, 0, 10));   // and it can come back
  EXPECT_TRUE(follows(10));
}

// Null is refused, and so is a child widget, which also gets no shadow property.
TEST(ShadowAttachTest, OnlyTopLevelWindowsCarryAShadow) {
  app();
  QWidget window;
  QWidget child(&window);
  EXPECT_FALSE(attach_shadow(nullptr, 0, 10));
  EXPECT_FALSE(attach_shadow(&child, 0, 10));
  EXPECT_EQ(shadow_of(&child), nullptr);
  EXPECT_FALSE(child.property(kShadowProperty).isValid());
}

// Under X (tools/shadow_screenshot.sh) this writes a picture of a window
// with its shadow to $MORWENT_SCREENSHOT_DIR/shadow.png.
TEST(ShadowScreenshot, WindowWithItsShadow) {
  // The test is skipped unless the variable is set and the platform is xcb. A full-screen backdrop
  // gives the shadow something to fall on. Once both windows are exposed, 1.5 s of event handling
  // passes before the whole screen is grabbed, because grabWindow(0) on X captures the root
  // window.
  const char* dir = std::getenv("MORWENT_SCREENSHOT_DIR");
  app();
  if (!dir || QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs X and MORWENT_SCREENSHOT_DIR";
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  QWidget desk(nullptr, Qt::FramelessWindowHint);
  desk.setStyleSheet(QStringLiteral("background: #e4e7ec;"));
  desk.setGeometry(screen->geometry());
  desk.show();
  QWidget window(nullptr, Qt::FramelessWindowHint);
  window.setStyleSheet(QStringLiteral("background: #3b6ea5;"));
  window.setGeometry(50, 50, 800, 500);
  window.show();
  ASSERT_TRUE(attach_shadow(&window, 0, 10));
  ASSERT_TRUE(settle([&] {
    return window.windowHandle()->isExposed() && shadow_of(&window)->windowHandle() &&
           shadow_of(&window)->windowHandle()->isExposed();
  }));
  QElapsedTimer timer;  // let the compositor draw the new windows once
  timer.start();
  while (timer.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 50);
  QDir().mkpath(QString::fromLocal8Bit(dir));
  const QImage shot = screen->grabWindow(0).toImage();
  ASSERT_TRUE(shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/shadow.png")));
}

}  // namespace
}  // namespace morwent
