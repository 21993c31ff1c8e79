// Layout pieces every settings page uses: wrapping labels in the system font with a tone
// (label, secondary, red), the section heading, and the 24-point margin every page's main stack
// keeps from its page.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;
class QFrame;
class QIcon;

enum class QSLabelTone { Label, Secondary, Red };

// A wrapping label of the given size (points, as device-independent pixels) and tone.
QLabel *QSWrappingLabel(const QString &text, int size, QSLabelTone tone = QSLabelTone::Label, QWidget *parent = nullptr);
// Changes a label's tone; the tone stays readable after an appearance change.
void QSSetLabelTone(QLabel *label, QSLabelTone tone);
QSLabelTone QSLabelToneOf(const QLabel *label);
// A section heading: 13 points, semibold, in the label colour.
QLabel *QSHeading(const QString &text, QWidget *parent = nullptr);
// Puts view in container 24 points from its top, leading and trailing edges, and at least 24
// points above its bottom (the rest of the height stays empty below it).
void QSPin(QWidget *view, QWidget *container);
// A page's main vertical stack with that spacing, pinned to the page; its layout.
QVBoxLayout *QSPinnedStack(QWidget *page, int spacing);
QFrame *QSSeparator(QWidget *parent = nullptr);
// A page's header row: an image of side × side points beside a title (21 points, semibold) over
// a secondary line of 12 points.
QHBoxLayout *QSTitleRow(const QPixmap &image, int side, const QString &imageName, const QString &title,
                        const QString &subtitle, int spacing, int titleSpacing);
// A font of the system family at that size.
QFont QSSystemFont(int size, bool semibold = false);
// A themed icon for a page or a button, with a style icon where the theme has none.
QIcon QSSymbolIcon(const QString &themeName, int fallback);
// Announces a changed text of a label to assistive technologies.
void QSAnnounceValue(QWidget *widget, const QString &text);

// The small spinning indicator of the updates page: drawn only while it spins.
class QSSpinner final : public QWidget {
 public:
  explicit QSSpinner(QWidget *parent = nullptr);
  void start();
  void stop();
  bool isSpinning() const { return timer_ != 0; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void timerEvent(QTimerEvent *event) override;

 private:
  int timer_ = 0;
  int step_ = 0;
};
