// The window as a player first sees it: every control by role at its place
// and size, its font, its text, shown or not, usable or not.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>

#include "app/app_wiring.h"
#include "app/main_window.h"
#include "app/qt_dispatcher.h"
#include "app/qt_ui.h"
#include "app/skin_button.h"
#include "qt_test_support.h"
#include "shell/startup.h"

namespace morwent {
namespace {

using test::process_events_until;
using test::qt_app;

// The window title comes from Settings. The hooks report no other instance and do nothing to stop
// the extractor, and the window's own hooks and handlers are added on top, so run_startup
// exercises only the window-facing steps.
struct WindowFixture : ::testing::Test {
  QApplication& app = qt_app();
  Settings settings = [] {
    Settings s;
    s.title = "Morwent";
    return s;
  }();
  DownloaderState state;
  MainWindow window;
  QtUi ui{window};
  QtDispatcher dispatcher;
  AppContext ctx{state, settings, ui, dispatcher, "/tmp/morwent-window-test/", "/opt/games/morwent"};
  ShellHooks hooks;

  void SetUp() override {
    hooks.another_instance_running = [](AppContext&) { return false; };
    hooks.stop_running_extractor = [](AppContext&) {};
    add_window_hooks(hooks, window);
    connect_handlers(window, ctx, hooks);
  }

  // As the program does it: show, then the window-created steps.
  void start() {
    window.show();
    // A failed ASSERT here returns only from start(), not from the test, so a test calling start()
    // continues after a failed start-up.
    ASSERT_TRUE(run_startup(ctx, hooks).keep_running);
  }
};

enum class Kind { label, check_box, edit, button, progress_bar };

// Each case gives the geometry relative to the window, the font pixel size, the text, and whether
// the control is visible and enabled. A font_pixels of 0 skips the font check.
struct ControlCase {
  Role role;
  Kind kind;
  QRect place;
  int font_pixels;  // 0: not a text control
  QString text;
  bool visible;
  bool enabled;
};

// After start-up the start button is disabled, and the play button is hidden on the same 32x32
// square where the pause button shows. The dir box and the state's download_dir hold the default
// folder, the check box is on, the bar runs 0 to 100 at 0, and the exit timer is stopped.
TEST_F(WindowFixture, EveryControlAfterStartUp) {
  start();
  const ControlCase cases[] = {
      {Role::stage_label, Kind::label, {272, 112, 256, 56}, 48, {}, true, true},
      {Role::percent_label, Kind::label, {275, 176, 250, 112}, 72, {}, true, true},
      {Role::auto_install_box, Kind::check_box, {331, 327, 136, 32}, 12, QStringLiteral("下载完成后自动安装"), true, true},
      {Role::dir_caption_label, Kind::label, {191, 362, 92, 26}, 12, QStringLiteral("选择下载目录："), true, true},
      {Role::dir_edit, Kind::edit, {285, 362, 228, 26}, 12, QStringLiteral("/opt/games/morwent"), true, true},
      {Role::browse_button, Kind::button, {514, 362, 70, 26}, 0, {}, true, true},
      {Role::progress_bar, Kind::progress_bar, {50, 395, 700, 23}, 0, {}, true, true},
      {Role::status_label, Kind::label, {50, 422, 222, 72}, 12, {}, true, true},
      {Role::start_button, Kind::button, {336, 434, 128, 48}, 0, {}, true, false},
      {Role::music_pause_button, Kind::button, {703, 0, 32, 32}, 0, {}, true, true},
      {Role::music_play_button, Kind::button, {703, 0, 32, 32}, 0, {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(role_name(c.role));
    QWidget* w = window.control(c.role);
    ASSERT_NE(w, nullptr);
    // Every control's object name equals its role name.
    EXPECT_EQ(w->objectName(), QString::fromLatin1(role_name(c.role)));
    EXPECT_EQ(w->parentWidget(), &window);
    EXPECT_EQ(w->geometry(), c.place);
    EXPECT_EQ(w->isVisible(), c.visible);
    EXPECT_EQ(w->isEnabled(), c.enabled);
    switch (c.kind) {
      case Kind::label: ASSERT_NE(qobject_cast<QLabel*>(w), nullptr); break;
      case Kind::check_box: ASSERT_NE(qobject_cast<QCheckBox*>(w), nullptr); break;
      case Kind::edit: ASSERT_NE(qobject_cast<QLineEdit*>(w), nullptr); break;
      case Kind::button: ASSERT_NE(qobject_cast<SkinButton*>(w), nullptr); break;
      case Kind::progress_bar: ASSERT_NE(qobject_cast<QProgressBar*>(w), nullptr); break;
    }
    if (c.font_pixels != 0) EXPECT_EQ(QFontInfo(w->font()).pixelSize(), c.font_pixels);
    if (auto* label = qobject_cast<QLabel*>(w)) EXPECT_EQ(label->text(), c.text);
    if (auto* box = qobject_cast<QCheckBox*>(w)) EXPECT_EQ(box->text(), c.text);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) EXPECT_EQ(edit->text(), c.text);
    // Skin buttons draw only their pictures, so their text stays empty.
    if (auto* button = qobject_cast<SkinButton*>(w)) EXPECT_TRUE(button->text().isEmpty());  // skin only
  }

  auto* box = qobject_cast<QCheckBox*>(window.control(Role::auto_install_box));
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(ui.checked(Role::auto_install_box));
  auto* bar = qobject_cast<QProgressBar*>(window.control(Role::progress_bar));
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_FALSE(window.exit_timer().isActive());
  EXPECT_EQ(state.get(&StateFields::download_dir), "/opt/games/morwent");
}

// The background picture is loaded only by start-up. The caption buttons then sit side by side at
// the right edge, 32 pixels each: music at 703, minimise at 736 and close at 768.
TEST_F(WindowFixture, FramelessWindowWithItsOwnCaptionAndBackground) {
  EXPECT_FALSE(static_cast<BackgroundPanel*>(window.control(Role::background_panel))->has_picture());
  start();
  EXPECT_EQ(window.pos(), QPoint(50, 50));
  EXPECT_EQ(window.size(), QSize(800, 500));
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Morwent"));

  auto* panel = static_cast<BackgroundPanel*>(window.control(Role::background_panel));
  EXPECT_EQ(panel->geometry(), QRect(0, 0, 800, 500));
  EXPECT_TRUE(panel->has_picture());
  EXPECT_EQ(MainWindow::background_picture().size(), QSize(800, 500));
  EXPECT_EQ(window.minimise_button().geometry(), QRect(736, 0, 32, 32));
  EXPECT_EQ(window.close_button().geometry(), QRect(768, 0, 32, 32));

  // The title is painted into the caption strip: it changes the pixels there.
  QImage before = window.grab(QRect(0, 0, 300, BackgroundPanel::kCaptionHeight)).toImage();
  ui.set_text(Role::main_window, "Another title");
  QImage after = window.grab(QRect(0, 0, 300, BackgroundPanel::kCaptionHeight)).toImage();
  EXPECT_NE(before, after);
}

TEST_F(WindowFixture, TextsUseAFaceThatHasEveryGlyph) {
  start();
  // The window's own texts and the ones other parts write into it.
  const std::pair<Role, QString> cases[] = {
      {Role::auto_install_box, QStringLiteral("下载完成后自动安装")},
      {Role::dir_caption_label, QStringLiteral("选择下载目录：")},
      {Role::stage_label, QStringLiteral("下载进度解压进度解压完成")},
      {Role::percent_label, QStringLiteral("0123456789%")},
      {Role::status_label, QStringLiteral("解析直链地址成功")},
      {Role::dir_edit, QStringLiteral("/home/玩家/游戏")},
  };
  for (const auto& [role, text] : cases) {
    SCOPED_TRACE(role_name(role));
    QFontMetrics metrics(window.control(role)->font());
    // Every character must be in the control's font, so nothing falls back to a missing-glyph box.
    for (char32_t c : text.toUcs4()) EXPECT_TRUE(metrics.inFontUcs4(c)) << "U+" << std::hex << unsigned(c);
  }
}

void send_mouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  // For a press or release, the button that changed is the left one. A move reports no changed
  // button. The buttons argument carries the buttons held down.
  QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// A drag in the caption moves the window by the drag offset: (50,50) plus (30,20) gives (80,70),
// then plus (-60,5) gives (20,75). A press at y 100, below the caption, leaves the window at
// (20,75).
TEST_F(WindowFixture, DraggingTheCaptionMovesTheWindow) {
  start();
  QWidget* panel = window.control(Role::background_panel);
  struct Drag {
    const char* name;
    QPoint from;
    QPoint by;
    QPoint expected;
  };
  const Drag drags[] = {
      {"caption", {200, 10}, {30, 20}, {80, 70}},
      {"caption again", {400, 30}, {-60, 5}, {20, 75}},
      {"below the caption", {200, 100}, {40, 40}, {20, 75}},
  };
  for (const auto& d : drags) {
    SCOPED_TRACE(d.name);
    send_mouse(panel, QEvent::MouseButtonPress, d.from, Qt::LeftButton);
    // The panel moves with the window, so the pointer stays on the same spot of it.
    QPoint global_target = panel->mapToGlobal(d.from) + d.by;
    QMouseEvent move(QEvent::MouseMove, QPointF(panel->mapFromGlobal(global_target)), QPointF(global_target),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &move);
    send_mouse(panel, QEvent::MouseButtonRelease, d.from, Qt::NoButton);
    EXPECT_EQ(window.pos(), d.expected);
  }
}

// Minimise sets the minimised state, and close hides the window.
TEST_F(WindowFixture, CaptionButtonsMinimiseAndClose) {
  start();
  window.minimise_button().click();
  EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
  window.showNormal();
  window.close_button().click();
  EXPECT_FALSE(window.isVisible());
}

// Clicking close inside exec must end the loop with code 0. The backstop quits with 7 after 30 s,
// so a hang shows up as code 7. Quit-on-last-window is switched off again afterwards because the
// shared application is reused by later tests.
TEST_F(WindowFixture, ClosingTheWindowEndsTheEventLoopNormally) {
  start();
  app.setQuitOnLastWindowClosed(true);
  // A zero-delay single shot delivers the click only once exec is running.
  QTimer::singleShot(0, &window.close_button(), &QAbstractButton::click);
  // Backstop so a fault fails the test instead of hanging it.
  QTimer backstop;
  backstop.setSingleShot(true);
  QObject::connect(&backstop, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  backstop.start(30000);
  int code = QApplication::exec();
  app.setQuitOnLastWindowClosed(false);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace morwent
