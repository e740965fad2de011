// The window behind the Ui interface: texts crossing from GBK, the control
// properties, the message box, the folder chooser, and the handlers as the
// player reaches them through the real buttons.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>

#include "../support/peer.h"
#include "app/app_wiring.h"
#include "app/main_window.h"
#include "app/qt_dispatcher.h"
#include "app/qt_ui.h"
#include "qt_test_support.h"
#include "util/code_page.h"

namespace morwent {
namespace {

using test::answer_next_modal;
using test::process_events_until;
using test::qt_app;

// A real MainWindow sits behind the QtUi, and connect_handlers wires it to hooks that only append
// their own names to calls, so a test can click real buttons and check which handler ran and in
// what order. Members are initialised in declaration order, so state, settings, ui and dispatcher
// all exist before ctx takes references to them.
struct QtUiFixture : ::testing::Test {
  QApplication& app = qt_app();
  Settings settings;
  DownloaderState state;
  MainWindow window;
  QtUi ui{window};
  QtDispatcher dispatcher;
  // The last path is the folder the dir box falls back to when the chooser is cancelled, as the
  // browse test expects.
  AppContext ctx{state, settings, ui, dispatcher, "/tmp/morwent-ui-test/", "/opt/games/morwent"};
  ShellHooks hooks;
  std::vector<std::string> calls;

  void SetUp() override {
    hooks.start_download = [this](AppContext&) { calls.push_back("start_download"); };
    hooks.music_pause = [this](AppContext&) { calls.push_back("music_pause"); };
    hooks.music_play = [this](AppContext&) { calls.push_back("music_play"); };
    hooks.terminate = [this](AppContext&) { calls.push_back("terminate"); };
    connect_handlers(window, ctx, hooks);
    // Showing the window matters because QWidget::isVisible() is false for every child while its
    // window is hidden, and several tests check visibility.
    window.show();
  }

  // Yields null when the role's control is not a button; tests call it only for button roles.
  QAbstractButton* button(Role role) { return qobject_cast<QAbstractButton*>(window.control(role)); }
};

// Each case writes the GBK form of a UTF-8 text through set_text, then checks that the widget
// shows the same characters and that text() returns the same GBK bytes. The cases include an empty
// string, a newline, and a path with spaces and brackets.
TEST_F(QtUiFixture, TextsCrossAsTheSameCharacters) {
  const std::pair<Role, const char*> cases[] = {
      {Role::main_window, "Morwent"},
      {Role::status_label, "解析直链地址成功"},
      {Role::stage_label, "解压进度"},
      {Role::percent_label, "100%"},
      {Role::dir_edit, "/home/玩家/游戏 (2)"},
      {Role::status_label, "已下载：1.5GB/总大小：12.34GB\n速度：3.2MB/s"},
      {Role::status_label, ""},
  };
  for (const auto& [role, utf8] : cases) {
    SCOPED_TRACE(utf8);
    ui.set_text(role, gbk(utf8));
    QWidget* w = window.control(role);
    // The main_window role's text is its window title. Every other role here is either a QLabel or
    // a QLineEdit, so the cast chain always reaches a text().
    QString shown = role == Role::main_window ? w->windowTitle()
                    : qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                               : qobject_cast<QLineEdit*>(w)->text();
    EXPECT_EQ(shown, QString::fromUtf8(utf8));
    EXPECT_EQ(ui.text(role), gbk(utf8));
  }
  // Typed into the box by the player, read back as GBK.
  qobject_cast<QLineEdit*>(window.control(Role::dir_edit))->setText(QStringLiteral("/数据/下载"));
  // The reverse direction: a QString set on the widget itself comes back out of text() as GBK.
  EXPECT_EQ(ui.text(Role::dir_edit), gbk("/数据/下载"));
}

TEST_F(QtUiFixture, PropertiesReachTheControls) {
  ui.set_visible(Role::dir_edit, false);
  EXPECT_FALSE(window.control(Role::dir_edit)->isVisible());
  ui.set_visible(Role::dir_edit, true);
  EXPECT_TRUE(window.control(Role::dir_edit)->isVisible());
  ui.set_enabled(Role::start_button, false);
  EXPECT_FALSE(window.control(Role::start_button)->isEnabled());
  ui.set_enabled(Role::start_button, true);
  EXPECT_TRUE(window.control(Role::start_button)->isEnabled());

  auto* bar = qobject_cast<QProgressBar*>(window.control(Role::progress_bar));
  // Out-of-range values are clamped, not dropped. After the write of 0, writing 150 must show 100
  // and writing -5 must show 0, whereas QProgressBar::setValue alone would keep the previous value
  // for both.
  for (auto [written, shown] : {std::pair{37, 37}, {100, 100}, {0, 0}, {150, 100}, {-5, 0}}) {
    ui.set_progress(Role::progress_bar, written);
    EXPECT_EQ(bar->value(), shown) << written;
  }

  auto* box = qobject_cast<QCheckBox*>(window.control(Role::auto_install_box));
  box->setChecked(false);
  EXPECT_FALSE(ui.checked(Role::auto_install_box));
  box->setChecked(true);
  EXPECT_TRUE(ui.checked(Role::auto_install_box));

  // A positive period starts the exit timer with exactly that interval, and a period of 0 stops
  // it.
  ui.set_timer_period(Role::exit_timer, 3000);
  EXPECT_TRUE(window.exit_timer().isActive());
  EXPECT_EQ(window.exit_timer().interval(), 3000);
  ui.set_timer_period(Role::exit_timer, 0);
  EXPECT_FALSE(window.exit_timer().isActive());
}

TEST_F(QtUiFixture, MessageBoxShowsTitleTextAndIcon) {
  struct Case {
    const char* text;
    const char* title;
    MessageIcon icon;
    QMessageBox::Icon qt_icon;
  };
  const Case cases[] = {
      {"程序已运行", "提示信息", MessageIcon::exclamation, QMessageBox::Warning},
      {"请重启电脑系统后用右键管理员模式运行本软件", "错误提示", MessageIcon::none, QMessageBox::NoIcon},
      {"磁盘空间不足", "温馨提示", MessageIcon::information, QMessageBox::Information},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QString text, title;
    // Critical is an icon no case expects, so if the handler never runs the icon check fails along
    // with the empty text and title.
    QMessageBox::Icon icon = QMessageBox::Critical;
    // The handler must be armed before message_box is called, because the box is modal and the
    // call does not return until the box is answered.
    answer_next_modal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      // Any other modal goes to close_unexpected and leaves text, title and icon unset, so the
      // checks below fail.
      if (box == nullptr) return test::close_unexpected(modal);
      text = box->text();
      title = box->windowTitle();
      icon = box->icon();
      box->button(QMessageBox::Ok)->click();
    });
    ui.message_box(gbk(c.text), gbk(c.title), c.icon);  // returns once answered
    EXPECT_EQ(text, QString::fromUtf8(c.text));
    EXPECT_EQ(title, QString::fromUtf8(c.title));
    EXPECT_EQ(icon, c.qt_icon);
  }
}

// The steps are pick, cancel, then pick again. Cancelling must restore the default folder rather
// than the earlier pick, and the second pick shows the chooser still works after a cancel.
TEST_F(QtUiFixture, BrowseButtonOpensTheChooserAndCancelResets) {
  test::TempDir dir;
  // The folder is really created, and given a non-ASCII name, so the chooser has an existing
  // directory to accept.
  QString chosen = QString::fromUtf8(dir.path() + "/游戏");
  ASSERT_TRUE(QDir().mkpath(chosen));

  struct Step {
    QString pick;  // empty: cancel
    QString shown;
  };
  const Step steps[] = {
      {chosen, chosen},
      {{}, QStringLiteral("/opt/games/morwent")},
      {chosen, chosen},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.pick.toStdString());
    QString prompt;
    answer_next_modal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (dialog == nullptr) return test::close_unexpected(modal);
      prompt = dialog->windowTitle();
      if (step.pick.isEmpty()) {
        dialog->reject();
      } else {
        // Type the folder into the name box and confirm; done() skips
        // accept()'s own look at the disk, which may still be under way in
        // the dialog's model.
        auto* name_box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name_box == nullptr) return test::close_unexpected(modal);
        name_box->setText(step.pick);
        // QDialog::done is virtual, so calling it through the base class still runs QFileDialog's
        // own done().
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);  // public in QDialog
      }
    });
    // The click blocks until the handler above has answered the chooser.
    button(Role::browse_button)->click();
    EXPECT_EQ(prompt, QStringLiteral("选择保存和安装的目录"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(window.control(Role::dir_edit))->text(), step.shown);
    // The state's download_dir follows the dir box, stored in GBK.
    EXPECT_EQ(state.get(&StateFields::download_dir), gbk(step.shown.toStdString()));
  }
}

// The play button starts hidden, as after start-up. Each click swaps which of the two buttons is
// visible and runs the matching hook, and two rounds show the swap repeats cleanly.
TEST_F(QtUiFixture, MusicButtonsSwapOnTheSameSquare) {
  ui.set_visible(Role::music_play_button, false);
  for (int round = 0; round < 2; ++round) {
    button(Role::music_pause_button)->click();
    EXPECT_TRUE(window.control(Role::music_play_button)->isVisible());
    EXPECT_FALSE(window.control(Role::music_pause_button)->isVisible());
    button(Role::music_play_button)->click();
    EXPECT_TRUE(window.control(Role::music_pause_button)->isVisible());
    EXPECT_FALSE(window.control(Role::music_play_button)->isVisible());
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"music_pause", "music_play", "music_pause", "music_play"}));
}

TEST_F(QtUiFixture, StartButtonIgnoresClicksUntilTheLinkIsResolved) {
  ui.set_enabled(Role::start_button, false);
  state.set(&StateFields::status_text, std::string("OK"));
  button(Role::start_button)->click();  // a disabled button gives no click
  EXPECT_TRUE(calls.empty());

  ui.set_enabled(Role::start_button, true);
  // Only a status of exactly "OK" lets a click through. An empty text, lowercase, a trailing space
  // and any other text are all ignored.
  for (const char* status : {"", "ok", "OK ", "解析失败"}) {
    state.set(&StateFields::status_text, gbk(status));
    button(Role::start_button)->click();
  }
  EXPECT_TRUE(calls.empty());
  state.set(&StateFields::status_text, std::string("OK"));
  button(Role::start_button)->click();
  EXPECT_EQ(calls, std::vector<std::string>{"start_download"});
}

TEST_F(QtUiFixture, ExitTimerFiresTheTerminateHandler) {
  ui.set_timer_period(Role::exit_timer, 10);
  // A 10 ms period makes the timer fire while events are processed, and its handler must reach the
  // terminate hook.
  EXPECT_TRUE(process_events_until([&] { return !calls.empty(); }));
  EXPECT_EQ(calls.front(), "terminate");
}

}  // namespace
}  // namespace morwent
