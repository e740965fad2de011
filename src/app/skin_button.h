#pragma once
// A button whose face is drawn by the program: a rounded plate with a small
// painted glyph, lighter under the pointer, darker when pressed, grey when
// disabled. Stands in for the skin images of the original control pack.

#include <QAbstractButton>

namespace morwent {

class SkinButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Glyph { folder, start, pause, play, minimise, close };

  SkinButton(Glyph glyph, QWidget* parent);
  Glyph glyph() const { return glyph_; }
  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Glyph glyph_;
  bool hovered_ = false;
};

}  // namespace morwent
