#pragma once
// The program's one window: 800 x 500 at (50, 50), frameless, drawn by the
// program itself. background_panel fills it and paints the caption strip
// (title, drag to move); minimise and close sit at its right end. The
// controls are children named by their role.

#include <QPixmap>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include "platform/ui.h"

namespace morwent {

class SkinButton;

// The window-skin panel: the background picture (once given) and the caption.
class BackgroundPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCaptionHeight = 32;

  explicit BackgroundPanel(QWidget* parent);
  void set_picture(const QPixmap& picture);
  bool has_picture() const { return !picture_.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPixmap picture_;
  bool dragging_ = false;
  QPoint drag_offset_;  // pointer position minus window position
};

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr QPoint kPlace{50, 50};
  static constexpr QSize kSize{800, 500};

  MainWindow();

  // The widget of a role; nullptr for exit_timer. main_window is this window.
  QWidget* control(Role role);
  QTimer& exit_timer() { return exit_timer_; }
  SkinButton& minimise_button() { return *minimise_; }
  SkinButton& close_button() { return *close_; }

  // Gives background_panel the program's background picture.
  void show_background();

  // The picture carried in the executable.
  static QPixmap background_picture();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  BackgroundPanel* panel_;
  SkinButton* minimise_;
  SkinButton* close_;
  QTimer exit_timer_;
};

// The font of the texts: a CJK face installed with the system at `pixels`.
QFont cjk_font(int pixels);

}  // namespace morwent
