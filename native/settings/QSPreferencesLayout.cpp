/*
 * Builds the shared widgets of the settings pages: wrapping plain-text labels, headings,
 * separators, themed icons with a style fallback, a page header row and a spinner. A label's
 * colour tone is stored on the label as a dynamic property, so QSLabelToneOf can read back what
 * QSSetLabelTone wrote. QSPinnedStack builds a page's column on an inner widget and hands it to
 * QSPin, which places it inside the page with fixed margins and a bottom stretch. QSSpinner
 * animates on a widget timer and paints only while that timer runs.
 */
#include "native/settings/QSPreferencesLayout.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QStyle>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace {
// Dynamic property holding the tone as an int; a label never given a tone reads back 0, which is
// QSLabelTone::Label.
const char *const kToneProperty = "qsTone";
// The system's red, readable on light and dark windows alike.
const QColor kRed(0xff, 0x3b, 0x30);
}  // namespace

QFont QSSystemFont(int size, bool semibold) {
  QFont font = QApplication::font();
  font.setPixelSize(size);
  if (semibold) font.setWeight(QFont::DemiBold);
  return font;
}

void QSSetLabelTone(QLabel *label, QSLabelTone tone) {
  label->setProperty(kToneProperty, static_cast<int>(tone));
  // Red is the only tone with a fixed colour, written into the label's own palette.
  if (tone == QSLabelTone::Red) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kRed);
    label->setPalette(palette);
    label->setForegroundRole(QPalette::WindowText);
    return;
  }
  // An empty palette follows the application's, so the colour changes with the appearance.
  label->setPalette(QPalette());
  // Secondary text takes the palette's placeholder colour; Label takes the normal window text
  // colour.
  label->setForegroundRole(tone == QSLabelTone::Secondary ? QPalette::PlaceholderText : QPalette::WindowText);
}

// Relies on the enum's order: the stored int is cast straight back, so reordering QSLabelTone
// changes what existing labels read as.
QSLabelTone QSLabelToneOf(const QLabel *label) { return static_cast<QSLabelTone>(label->property(kToneProperty).toInt()); }

QLabel *QSWrappingLabel(const QString &text, int size, QSLabelTone tone, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setFont(QSSystemFont(size));
  QSSetLabelTone(label, tone);
  return label;
}

QLabel *QSHeading(const QString &text, QWidget *parent) {
  QLabel *label = QSWrappingLabel(text, 13, QSLabelTone::Label, parent);
  label->setFont(QSSystemFont(13, true));
  return label;
}

// The trailing stretch takes all spare height, so view keeps its size hint at the top instead of
// being spread over the page.
void QSPin(QWidget *view, QWidget *container) {
  auto *layout = new QVBoxLayout(container);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(0);
  layout->addWidget(view);
  layout->addStretch(1);
}

QVBoxLayout *QSPinnedStack(QWidget *page, int spacing) {
  // The column's widget has no parent here; adding it to the page's layout in QSPin gives it the
  // page as parent.
  auto *stack = new QWidget;
  auto *column = new QVBoxLayout(stack);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  QSPin(stack, page);
  return column;
}

QHBoxLayout *QSTitleRow(const QPixmap &image, int side, const QString &imageName, const QString &title,
                        const QString &subtitle, int spacing, int titleSpacing) {
  auto *row = new QHBoxLayout;
  row->setSpacing(spacing);
  auto *picture = new QLabel;
  picture->setFixedSize(side, side);
  picture->setAlignment(Qt::AlignCenter);
  picture->setPixmap(image);
  picture->setAccessibleName(imageName);
  row->addWidget(picture, 0, Qt::AlignVCenter);
  auto *titles = new QVBoxLayout;
  titles->setSpacing(titleSpacing);
  QLabel *heading = QSWrappingLabel(title, 21);
  heading->setFont(QSSystemFont(21, true));
  titles->addWidget(heading);
  titles->addWidget(QSWrappingLabel(subtitle, 12, QSLabelTone::Secondary));
  row->addLayout(titles, 1);
  return row;
}

QFrame *QSSeparator(QWidget *parent) {
  auto *line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// fallback is a QStyle::StandardPixmap passed as int; its icon is used when the current theme has
// no icon named themeName.
QIcon QSSymbolIcon(const QString &themeName, int fallback) {
  return QIcon::fromTheme(themeName, QApplication::style()->standardIcon(static_cast<QStyle::StandardPixmap>(fallback)));
}

void QSAnnounceValue(QWidget *widget, const QString &text) {
  // Posts text as the widget's new accessible value, so screen readers can speak it without the
  // focus moving.
  QAccessibleValueChangeEvent changed(widget, text);
  QAccessible::updateAccessibility(&changed);
}

// ---- QSSpinner

QSSpinner::QSSpinner(QWidget *parent) : QWidget(parent) {
  setFixedSize(16, 16);
  setAccessibleName(QStringLiteral("正在检查"));
}

void QSSpinner::start() {
  // A timer_ of 0 doubles as the stopped state, and a second start keeps the timer already
  // running.
  if (!timer_) timer_ = startTimer(80);
  update();
}

void QSSpinner::stop() {
  if (timer_) killTimer(timer_);
  timer_ = 0;
  update();
}

void QSSpinner::timerEvent(QTimerEvent *event) {
  // Events of other timers go to the base class.
  if (event->timerId() != timer_) return QWidget::timerEvent(event);
  step_ = (step_ + 1) % 12;
  update();
}

void QSSpinner::paintEvent(QPaintEvent *) {
  if (!timer_) return;  // not drawn while stopped
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // With the origin at the centre, each spoke runs from 3.5 to 7 pixels out, inside the 16 by 16
  // widget.
  p.translate(width() / 2.0, height() / 2.0);
  QColor colour = palette().color(QPalette::WindowText);
  for (int i = 0; i < 12; ++i) {
    // Alpha fades from 1.0 on the spoke just behind step_ down to 0.15 on spoke step_; with step_
    // 3, spoke 2 gets 1.0, spoke 3 gets 0.15 and spoke 4 about 0.23. Each 80 ms tick moves the
    // bright spoke 30 degrees, so a full turn takes 960 ms.
    colour.setAlphaF(0.15 + 0.85 * ((i + 12 - step_) % 12) / 11.0);
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -3.5), QPointF(0, -7));
    p.rotate(30);
  }
}
