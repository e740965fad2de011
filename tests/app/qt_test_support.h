#pragma once
// What the window tests share: one QApplication, waiting on a condition
// while Qt handles events, and answering the next modal dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace morwent::test {

inline QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    a->setQuitOnLastWindowClosed(false);  // tests open and close many windows
    return a;
  }();
  return *app;
}

// Handles events until done() or a generous deadline; returns done().
inline bool process_events_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// For an answer that met a dialog it did not expect: fail, and close it so
// the test goes on instead of hanging.
inline void close_unexpected(QWidget* modal) {
  ADD_FAILURE() << "unexpected dialog: " << modal->metaObject()->className() << " "
                << modal->windowTitle().toStdString();
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
  } else {
    modal->close();
  }
}

// Once a modal dialog is up (it blocks the caller in its own event loop),
// hands it to `answer`, which must close it.
inline void answer_next_modal(std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer(&qt_app());
  QObject::connect(timer, &QTimer::timeout, timer, [timer, answer = std::move(answer)] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      answer(modal);
    }
  });
  timer->start(10);
}

}  // namespace morwent::test
