/*
 * Builds the program's single window by hand. Each control is created as a direct child, named
 * after its role and placed at a fixed pixel rectangle, so control() can find it by name later.
 * BackgroundPanel is added first and fills the window; it paints the picture or a plain fill plus
 * the title in the caption strip, and turns a left-drag there into window moves. The exit timer is
 * a member, not a widget.
 */
#include "app/main_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>

#include "app/skin_button.h"

namespace morwent {
namespace {

// Font sizes are pixels: that way each text fits the box it was laid out for.
constexpr int kStageFont = 48;
constexpr int kPercentFont = 72;
constexpr int kSmallFont = 12;
constexpr int kCaptionFont = 14;

// Light text colour shared by the labels, the caption and the check box.
const QColor kTextColour(0xf2, 0xf5, 0xfa);

// Sets the object name from role_name(role), which MainWindow::control looks up; the Qt parent
// owns and deletes the label.
QLabel* make_label(QWidget* parent, Role role, QRect place, int font_pixels, Qt::Alignment align) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(role_name(role)));
  label->setGeometry(place);
  label->setFont(cjk_font(font_pixels));
  label->setAlignment(align);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, kTextColour);
  label->setPalette(palette);
  return label;
}

SkinButton* make_button(QWidget* parent, Role role, SkinButton::Glyph glyph, QRect place) {
  auto* button = new SkinButton(glyph, parent);
  button->setObjectName(QString::fromLatin1(role_name(role)));
  button->setGeometry(place);
  return button;
}

}  // namespace

// Returns a new font on each call; the families are tried in the listed order before the system
// fallback.
QFont cjk_font(int pixels) {
  QFont font;
  // Fontconfig falls back to any other CJK face when none of these exists.
  font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Droid Sans Fallback")});
  font.setPixelSize(pixels);
  return font;
}

BackgroundPanel::BackgroundPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromLatin1(role_name(Role::background_panel)));
}

void BackgroundPanel::set_picture(const QPixmap& picture) {
  picture_ = picture;
  update();
}

void BackgroundPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Without a picture (before show_background, or when the resource fails to load), the panel is
  // filled with a dark colour.
  if (picture_.isNull()) {
    p.fillRect(rect(), QColor(0x14, 0x1c, 0x2b));
  } else {
    p.drawPixmap(rect(), picture_);
  }
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(cjk_font(kCaptionFont));
  p.setPen(kTextColour);
  // The title is read from the top-level window on every paint, which is why MainWindow repaints
  // the panel when its title changes.
  p.drawText(QRect(12, 0, 600, kCaptionHeight), Qt::AlignVCenter | Qt::AlignLeft, window()->windowTitle());
}

void BackgroundPanel::mousePressEvent(QMouseEvent* event) {
  // Only a left press inside the top 32-pixel strip starts a drag; other presses go to QWidget.
  // The offset keeps the grab point under the pointer: with the pointer at (300, 70) and the
  // window at (50, 50), it stores (250, 20), and a later move to (400, 90) places the window at
  // (150, 70).
  if (event->button() == Qt::LeftButton && event->position().y() < kCaptionHeight) {
    dragging_ = true;
    drag_offset_ = event->globalPosition().toPoint() - window()->pos();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void BackgroundPanel::mouseMoveEvent(QMouseEvent* event) {
  // Moves the window only while a drag is active and the left button is still down.
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    window()->move(event->globalPosition().toPoint() - drag_offset_);
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void BackgroundPanel::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

// No system frame: the caption strip and the minimise and close buttons below stand in for it.
MainWindow::MainWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint) {
  setObjectName(QString::fromLatin1(role_name(Role::main_window)));
  setFixedSize(kSize);
  move(kPlace);
  // Colours go on each control, not on the window: a style sheet on the
  // window would also reach the message boxes parented to it.
  QPalette light = palette();
  light.setColor(QPalette::WindowText, kTextColour);

  // Created first, so that later children stack above it.
  panel_ = new BackgroundPanel(this);
  panel_->setGeometry(0, 0, kSize.width(), kSize.height());

  const auto centred = Qt::AlignCenter;
  const auto left = Qt::AlignLeft | Qt::AlignVCenter;
  make_label(this, Role::stage_label, {272, 112, 256, 56}, kStageFont, centred);
  make_label(this, Role::percent_label, {275, 176, 250, 112}, kPercentFont, centred);

  auto* box = new QCheckBox(QStringLiteral("下载完成后自动安装"), this);
  box->setObjectName(QString::fromLatin1(role_name(Role::auto_install_box)));
  box->setGeometry(331, 327, 136, 32);
  box->setFont(cjk_font(kSmallFont));
  // Checked by default; QtUi::checked reads it through its role. With no focus policy, it never
  // shows a focus frame.
  box->setChecked(true);
  box->setFocusPolicy(Qt::NoFocus);
  box->setPalette(light);

  auto* caption = make_label(this, Role::dir_caption_label, {191, 362, 92, 26}, kSmallFont, left);
  caption->setText(QStringLiteral("选择下载目录："));

  auto* edit = new QLineEdit(this);
  edit->setObjectName(QString::fromLatin1(role_name(Role::dir_edit)));
  edit->setGeometry(285, 362, 228, 26);
  edit->setFont(cjk_font(kSmallFont));
  edit->setStyleSheet(QStringLiteral(
      "QLineEdit { color: #1b2430; background: #f4f6f9; border: 1px solid #6d7f99; padding: 0 4px; }"));

  make_button(this, Role::browse_button, SkinButton::Glyph::folder, {514, 362, 70, 26});

  auto* bar = new QProgressBar(this);
  bar->setObjectName(QString::fromLatin1(role_name(Role::progress_bar)));
  bar->setGeometry(50, 395, 700, 23);
  // Range 0 to 100; QtUi::set_progress clamps to the same range.
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setStyleSheet(QStringLiteral(
      "QProgressBar { background: rgba(10, 16, 28, 170); border: 1px solid #5b6f8c; border-radius: 3px; }"
      "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #e8a33a, stop:1 #f5d06b); }"));

  auto* status = make_label(this, Role::status_label, {50, 422, 222, 72}, kSmallFont, Qt::AlignLeft | Qt::AlignTop);
  status->setWordWrap(true);

  make_button(this, Role::start_button, SkinButton::Glyph::start, {336, 434, 128, 48});
  make_button(this, Role::music_pause_button, SkinButton::Glyph::pause, {703, 0, 32, 32});
  // The two music buttons share one square; only one shows at a time.
  make_button(this, Role::music_play_button, SkinButton::Glyph::play, {703, 0, 32, 32})->hide();

  minimise_ = new SkinButton(SkinButton::Glyph::minimise, this);
  minimise_->setObjectName(QStringLiteral("minimise_button"));
  minimise_->setGeometry(736, 0, 32, 32);
  connect(minimise_, &QAbstractButton::clicked, this, &QWidget::showMinimized);

  close_ = new SkinButton(SkinButton::Glyph::close, this);
  close_->setObjectName(QStringLiteral("close_button"));
  close_->setGeometry(768, 0, 32, 32);
  connect(close_, &QAbstractButton::clicked, this, &QWidget::close);

  // A name only: the timer is not a widget, so control() returns nullptr for its role and callers
  // use exit_timer().
  exit_timer_.setObjectName(QString::fromLatin1(role_name(Role::exit_timer)));
}

QWidget* MainWindow::control(Role role) {
  switch (role) {
    case Role::main_window: return this;
    case Role::background_panel: return panel_;
    case Role::exit_timer: return nullptr;
    // Searches direct children only. Every role control above is created with this window as
    // parent, and a role with no such child yields nullptr.
    default: return findChild<QWidget*>(QString::fromLatin1(role_name(role)), Qt::FindDirectChildrenOnly);
  }
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowTitleChange) panel_->update();  // the caption is painted there
  QWidget::changeEvent(event);
}

void MainWindow::show_background() { panel_->set_picture(background_picture()); }

// Read from the Qt resource system on each call. A missing resource gives a null pixmap, which the
// panel paints as the dark fill.
QPixmap MainWindow::background_picture() { return QPixmap(QStringLiteral(":/morwent/background.png")); }

}  // namespace morwent
