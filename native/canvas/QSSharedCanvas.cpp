/*
 * Draws frames from the core onto a Qt widget and turns Qt input into core UI events. A frame
 * arrives as serialized JSON and is opened into a handle; each change rebuilds the video surface,
 * the accessibility elements, the tooltip regions and the cursor before repainting. Painting walks
 * the handle's commands through qs_canvas_draw_layer, layer 0 on the canvas and layer 1 on an
 * overlay widget above the video surface. Mouse, wheel, key, focus and palette changes become
 * input records that the core encodes and the owner's handler receives as parsed JSON. Size
 * changes go out through a posted layout request that calls the frame-needed handler once per new
 * size.
 */
#include "native/canvas/QSSharedCanvas.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "native/app/QSCoreText.h"
#include "native/canvas/QSCanvasAccessibility.h"
#include "platform/fonts.h"
#include "platform/keys.h"
#include "platform/main_thread.h"
#include "shared/protocol/json_io.h"

using namespace qs::platform;

namespace {

// Input record types; each equals one plus its name's index in kEventTypes, so 7 is activate and 8
// is appearance.
constexpr int32_t kPointerDown = 1, kPointerMove = 2, kPointerUp = 3, kCancel = 4, kScroll = 5, kKey = 6;
// Bits combined in a record's single flags field.
constexpr uint32_t kModFlag = 1, kShiftFlag = 2, kPreciseFlag = 4;

struct KeyName {
  int code;
  const char *name;
};
// The keys a canvas reports, by canonical key code (115 Home, 119 End).
constexpr KeyName kKeyNames[] = {
    {keys::kReturn, "Enter"},      {keys::kKeypadEnter, "Enter"},       {keys::kTab, "Tab"},
    {keys::kSpace, "Space"},       {keys::kDelete, "Backspace"},        {keys::kEscape, "Escape"},
    {115, "Home"},                 {keys::kForwardDelete, "Delete"},    {119, "End"},
    {keys::kLeftArrow, "ArrowLeft"}, {keys::kRightArrow, "ArrowRight"}, {keys::kDownArrow, "ArrowDown"},
    {keys::kUpArrow, "ArrowUp"},
};

const char16_t *const kEventTypes[] = {u"pointerDown", u"pointerMove", u"pointerUp", u"cancel",
                                       u"scroll",      u"key",         u"activate",  u"appearance"};

CoreString emptyCoreString() { return core_make_string(0); }

// The canvas reports "dark" when its window colour is darker than its text.
bool paletteIsDark(const QPalette &palette) {
  // A near-black window with light text reports dark; equal lightness reports light.
  return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

// Higher bits are ignored and alpha is always opaque: 0x336699 gives red 0x33, green 0x66 and blue
// 0x99.
QColor colorOf(int32_t value) { return QColor((value >> 16) & 255, (value >> 8) & 255, value & 255); }

// Paths end flat and join in a point, as the frames' geometry assumes.
QPen strokePen(const QColor &color, double width) {
  QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  return pen;
}

struct PaintContext {
  const QSSharedCanvasView *canvas;
  QPainter *painter;
};

QString textOf(const uint16_t *units, int64_t count) {
  // A null pointer or a count of zero or less gives an empty string; otherwise the units are
  // copied into the QString.
  return count > 0 && units ? QString(reinterpret_cast<const QChar *>(units), static_cast<qsizetype>(count)) : QString();
}

// A negative fill or stroke means none.
void drawRect(QPainter &p, int32_t fill, int32_t stroke, const QRectF &rect, double radius, double lineWidth) {
  p.setBrush(fill >= 0 ? QBrush(colorOf(fill)) : QBrush(Qt::NoBrush));
  p.setPen(stroke >= 0 ? strokePen(colorOf(stroke), lineWidth) : QPen(Qt::NoPen));
  if (radius > 0)
    p.drawRoundedRect(rect, radius, radius);
  else
    p.drawRect(rect);
}

// Rounded rectangles repeat (buttons, chips, tracks) and are the dearest shapes to rasterise:
// each distinct one is drawn once per device scale and sub-pixel offset into an image and then
// copied, which gives the same pixels for a fraction of the cost.
class RoundedRectCache {
 public:
  // Returns false when the device transform rotates, shears or scales x and y differently, or when
  // the image would exceed 160 device pixels a side; only axis-aligned uniform scales can be
  // copied pixel for pixel.
  bool draw(QPainter &p, int32_t fill, int32_t stroke, const QRectF &rect, double radius, double lineWidth) {
    QTransform device = p.deviceTransform();
    double scale = device.m11();
    if (device.type() > QTransform::TxScale || scale != device.m22() || scale <= 0) return false;
    // The padding leaves room for half the stroke outside the rectangle plus one pixel of
    // antialiasing.
    double pad = stroke >= 0 ? lineWidth / 2 + 1 : 1;
    QSizeF size((rect.width() + 2 * pad) * scale + 1, (rect.height() + 2 * pad) * scale + 1);
    if (size.width() > 160 || size.height() > 160) return false;
    // Keying on the fraction of the device origin keeps antialiased edges the same as direct
    // drawing: an origin of (10.25, 4.5) is cached with offsets 0.25 and 0.5 and copied at (10,
    // 4).
    QPointF origin = device.map(rect.topLeft() - QPointF(pad, pad));
    QPointF whole(std::floor(origin.x()), std::floor(origin.y()));
    Key key{rect.width(), rect.height(), radius, lineWidth, scale, origin.x() - whole.x(), origin.y() - whole.y(), fill, stroke};
    auto found = shapes_.find(key);
    if (found == shapes_.end()) {
      // The whole cache is dropped at 256 shapes, which bounds memory without tracking use.
      if (shapes_.size() >= 256) shapes_.clear();
      QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter ip(&image);
      ip.setRenderHint(QPainter::Antialiasing);
      ip.translate(key.fx, key.fy);
      ip.scale(scale, scale);
      drawRect(ip, fill, stroke, QRectF(QPointF(pad, pad), rect.size()), radius, lineWidth);
      ip.end();
      // With the ratio set, drawImage places the image at logical size, so mapping the whole-pixel
      // origin back through the inverse transform puts each pixel where a direct draw would.
      image.setDevicePixelRatio(scale);
      found = shapes_.emplace(key, std::move(image)).first;
    }
    p.drawImage(device.inverted().map(whole), found->second);
    return true;
  }

 private:
  struct Key {
    double width, height, radius, lineWidth, scale, fx, fy;
    int32_t fill, stroke;
    // The defaulted comparison orders keys member by member for std::map; doubles must match
    // exactly, so any difference in size or offset makes a new entry.
    auto operator<=>(const Key &) const = default;
  };
  std::map<Key, QImage> shapes_;
};

void paintRect(void *context, int32_t fill, int32_t stroke, double x, double y, double width, double height,
               double radius, double lineWidth) {
  if (fill < 0 && stroke < 0) return;
  QPainter &p = *static_cast<PaintContext *>(context)->painter;
  QRectF rect(x, y, width, height);
  // Canvases draw on the main thread only, so one cache serves them all.
  static RoundedRectCache cache;
  // Rectangles without a radius skip the cache, and a refused cache draw falls through to direct
  // painting.
  if (radius > 0 && cache.draw(p, fill, stroke, rect, radius, lineWidth)) return;
  drawRect(p, fill, stroke, rect, radius, lineWidth);
}

void paintLine(void *context, int32_t color, double x1, double y1, double x2, double y2, double lineWidth) {
  QPainter &p = *static_cast<PaintContext *>(context)->painter;
  p.setPen(strokePen(colorOf(color), lineWidth));
  p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

// The lines of one text command: every paragraph on one line (single-line texts) or wrapped at
// the command's width.
class TextLines {
 public:
  // Each newline-separated paragraph gets its own QTextLayout, kept in layouts_ because lines_
  // refers to lines inside them by layout and line number. Every line takes the full command
  // width, and height_ sums their heights.
  TextLines(const QString &text, const QFont &font, QPaintDevice *device, double width, bool singleLine, Qt::Alignment align)
      : font_(font), device_(device), width_(width), align_(align) {
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
      auto layout = std::make_unique<QTextLayout>(paragraph, font, device);
      QTextOption option(align);
      option.setWrapMode(singleLine ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
      layout->setTextOption(option);
      layout->beginLayout();
      for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        lines_.push_back({layout.get(), line.lineNumber()});
        height_ += line.height();
      }
      layout->endLayout();
      layouts_.push_back(std::move(layout));
    }
  }

  double height() const { return height_; }

  // Draws from top while lines fit into height; the last visible line ends in an ellipsis when
  // text follows it, and a single line wider than the box is cut the same way.
  void draw(QPainter &p, double x, double top, double height, bool singleLine) const {
    // First counts the lines that fit: the first line always shows even when taller than the box,
    // and 0.01 absorbs rounding. With 16-unit lines in a 40-unit box two lines show, and the
    // second is elided when a third follows.
    QFontMetricsF metrics(font_, device_);
    double y = top;
    size_t visible = 0;
    for (double used = 0; visible < lines_.size(); ++visible) {
      double h = line(visible).height();
      if (visible > 0 && used + h > height + 0.01) break;
      used += h;
    }
    for (size_t i = 0; i < visible; ++i) {
      QTextLine line = this->line(i);
      bool more = i + 1 == visible && visible < lines_.size();
      bool tooWide = singleLine && line.naturalTextWidth() > width_ + 0.01;
      if (more || tooWide) {
        drawElided(p, elidedText(i, metrics, more), x, y);
      } else {
        // line.y() is the line's offset inside its own paragraph, subtracted so that lines from
        // all paragraphs stack down from top.
        line.draw(&p, QPointF(x, y - line.y()));
      }
      y += line.height();
    }
  }

 private:
  struct Ref {
    QTextLayout *layout;
    int index;
  };
  QTextLine line(size_t i) const { return lines_[i].layout->lineAt(lines_[i].index); }

  // A too-wide single line elides only its own text. Otherwise the rest of this paragraph and
  // every later one, joined by spaces, is elided to the width; if that fits with no ellipsis, the
  // line's own trimmed text gets one appended and is elided again, so the cut always shows.
  QString elidedText(size_t i, const QFontMetricsF &metrics, bool more) const {
    QTextLine line = this->line(i);
    const QString &paragraph = lines_[i].layout->text();
    QString own = paragraph.mid(line.textStart(), line.textLength());
    if (!more) return metrics.elidedText(own, Qt::ElideRight, width_);
    // The rest of the text from this line on, run together.
    QString rest = paragraph.mid(line.textStart());
    bool later = false;
    for (const auto &layout : layouts_) {
      if (later) rest += QLatin1Char(' ') + layout->text();
      later |= layout.get() == lines_[i].layout;
    }
    QString elided = metrics.elidedText(rest, Qt::ElideRight, width_);
    if (!elided.endsWith(QChar(0x2026))) elided = metrics.elidedText(own.trimmed() + QChar(0x2026), Qt::ElideRight, width_);
    return elided;
  }

  // Lays the elided string out as one unwrapped line at the command width, so its alignment
  // matches the other lines.
  void drawElided(QPainter &p, const QString &text, double x, double y) const {
    QTextLayout layout(text, font_, device_);
    QTextOption option(align_);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(width_);
    layout.endLayout();
    layout.draw(&p, QPointF(x, y));
  }

  QFont font_;
  QPaintDevice *device_;
  double width_;
  Qt::Alignment align_;
  std::vector<std::unique_ptr<QTextLayout>> layouts_;
  std::vector<Ref> lines_;
  double height_ = 0;
};

void paintText(void *context, const QSCanvasTextCommand *command) {
  QPainter &p = *static_cast<PaintContext *>(context)->painter;
  const QSCanvasTextCommand &c = *command;
  // Weight 2 is bold, 1 is medium and anything else normal; align 1 centres, 2 aligns right and
  // anything else aligns left.
  QFont::Weight weight = c.weight == 2 ? QFont::Bold : c.weight == 1 ? QFont::Medium : QFont::Normal;
  QFont font = systemFont(c.size, weight, p.device());
  Qt::Alignment align = c.align == 1 ? Qt::AlignHCenter : c.align == 2 ? Qt::AlignRight : Qt::AlignLeft;
  bool singleLine = c.singleLine == 1;
  // A negative width lays lines out at width 0.
  TextLines lines(textOf(c.text, c.textLength), font, p.device(), std::max(c.width, 0.0), singleLine, align);

  double top = c.y, height = c.height;
  // Single-line and vertically centred text use the measured height, rounded up, in place of the
  // box height, with the font's line height when nothing measurable was laid out. Box y 0 and
  // height 40 with a measured 16.3 give height 17 and top 11.5.
  if (singleLine || c.valign == 1) {
    double measured = lines.height();
    if (!(measured > 0 && std::isfinite(measured))) {
      QFontMetricsF metrics(font, p.device());
      measured = metrics.ascent() + metrics.descent() + metrics.leading();
    }
    height = std::ceil(measured);
    top = c.valign == 1 ? c.y + (c.height - height) * 0.5 : c.y;
  }
  p.save();
  // Clipped to the command's box; save and restore keep this clip and pen from reaching later
  // commands.
  p.setClipRect(QRectF(c.x, c.y, c.width, c.height), Qt::IntersectClip);
  p.setPen(colorOf(c.color));
  lines.draw(p, c.x, top, height, singleLine);
  p.restore();
}

void paintAsset(void *context, const uint16_t *id, int64_t idLength, double x, double y, double width, double height) {
  auto *paint = static_cast<PaintContext *>(context);
  // Unknown asset ids draw nothing.
  auto found = paint->canvas->imageAssets().find(textOf(id, idLength));
  if (found == paint->canvas->imageAssets().end()) return;
  const QImage &image = found.value();
  QSizeF size = image.deviceIndependentSize();
  if (image.isNull() || size.width() <= 0 || size.height() <= 0 || width <= 0 || height <= 0) return;
  // Fits the image inside the box, keeping its aspect ratio, and centres it: a 100x50 image in a
  // 40x40 box scales by 0.4 to 40x20 at y + 10.
  double scale = std::min(width / size.width(), height / size.height());
  QRectF target(x + (width - size.width() * scale) * 0.5, y + (height - size.height() * scale) * 0.5,
                size.width() * scale, size.height() * scale);
  paint->painter->drawImage(target, image);
}

// Missing members and strings are false; numbers are true when non-zero.
bool boolOf(const Json *value) {
  if (!value) return false;
  if (value->is_bool()) return value->as_bool();
  return value->is_number() && value->as_number() != 0;
}

double numberOf(const Json *value) {
  if (!value) return 0;
  // A missing member reads as 0, but a present non-number reads as NaN and goes into the record as
  // such.
  return value->is_number() ? value->as_number() : std::nan("");
}

}  // namespace

// ---- the free functions

extern "C" int qs_canvas_draw_layer(int32_t frame, int32_t layer, const QSCanvasCallbacks *callbacks) {
  // rect, line and text callbacks are required; asset is optional, and asset commands are skipped
  // without it.
  if (!callbacks || !callbacks->rect || !callbacks->line || !callbacks->text) return 0;
  int32_t count = ui_frame_command_count(frame, layer);
  // A negative count returns failure before anything is drawn.
  if (count < 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    auto value = [&](int32_t slot) { return ui_frame_command_value(frame, layer, i, slot); };
    auto number = [&](int32_t slot) { return ui_frame_command_number(frame, layer, i, slot); };
    // Value slot 0 selects the command: 1 rectangle, 2 line, 3 text, 4 asset. Any other kind
    // returns 0 at once, leaving the earlier commands drawn.
    switch (value(0)) {
      case 1:
        callbacks->rect(callbacks->context, value(1), value(2), number(0), number(1), number(2), number(3), number(4),
                        number(5));
        break;
      case 2:
        callbacks->line(callbacks->context, value(3), number(0), number(1), number(6), number(7), number(5));
        break;
      case 3: {
        // The text is borrowed from the core string only while the callback runs and is released
        // right after, so a callback has to copy what it keeps.
        CoreString text = ui_frame_command_text(frame, layer, i);
        std::u16string_view units = QSStringUnits(text);
        QSCanvasTextCommand command{number(0),
                                    number(1),
                                    number(2),
                                    number(3),
                                    reinterpret_cast<const uint16_t *>(units.data()),
                                    static_cast<int64_t>(units.size()),
                                    value(3),
                                    value(4),
                                    value(5),
                                    value(6),
                                    number(8),
                                    static_cast<uint8_t>(value(7) == 1 ? 1 : 0)};
        callbacks->text(callbacks->context, &command);
        core_release(text);
        break;
      }
      case 4: {
        if (!callbacks->asset) break;
        CoreString id = ui_frame_command_text(frame, layer, i);
        std::u16string_view units = QSStringUnits(id);
        callbacks->asset(callbacks->context, reinterpret_cast<const uint16_t *>(units.data()),
                         static_cast<int64_t>(units.size()), number(0), number(1), number(2), number(3));
        core_release(id);
        break;
      }
      default:
        return 0;
    }
  }
  return 1;
}

extern "C" int qs_canvas_video_rect(int32_t frame, QSCanvasRect *out) {
  // Returns 0 and leaves out untouched unless frame value slot 1 is 1.
  if (!out || ui_frame_value(frame, 1) != 1) return 0;
  *out = QSCanvasRect{ui_frame_video_rect(frame, 0), ui_frame_video_rect(frame, 1), ui_frame_video_rect(frame, 2),
                      ui_frame_video_rect(frame, 3)};
  return 1;
}

namespace {

// A core text holding count units copied from units.
CoreString coreText(const uint16_t *units, int64_t count) {
  // count is narrowed to 32 bits; both callers cap it at 256 or 32768 units first.
  CoreString text = core_make_string(static_cast<int32_t>(count));
  if (count > 0) std::memcpy(text, units, static_cast<size_t>(count) * sizeof(uint16_t));
  return text;
}

}  // namespace

extern "C" CoreString qs_canvas_input_json(const QSCanvasInputEvent *event) {
  // A negative length, more than 256 units, or a length without a buffer gives an empty core
  // string, which emitRecord treats as no event.
  if (!event || event->textLength < 0 || event->textLength > 256 || (event->textLength > 0 && !event->text))
    return emptyCoreString();
  CoreString text = coreText(event->text, event->textLength);
  CoreString out = ui_input_event(event->type, event->flags, text, event->x, event->y, event->deltaX, event->deltaY);
  core_release(text);
  return out;
}

extern "C" CoreString qs_canvas_text_input_json(const QSCanvasTextEdit *edit) {
  // An edit needs an id of 1 to 256 units and at most 32768 text units.
  if (!edit || !edit->id || edit->idLength <= 0 || edit->idLength > 256 || edit->textLength < 0 ||
      edit->textLength >= 32769 || (edit->textLength > 0 && !edit->text))
    return emptyCoreString();
  CoreString id = coreText(edit->id, edit->idLength);
  CoreString text = coreText(edit->text, edit->textLength);
  CoreString out = ui_text_event(edit->kind, id, edit->token, edit->expectedVersion, edit->start, edit->end, text,
                                 edit->selectionKind, edit->anchor, edit->focus);
  core_release(id);
  core_release(text);
  return out;
}

// ---- surfaces

QSCanvasVideoSurface::QSCanvasVideoSurface(QWidget *parent) : QWidget(parent) {
  // The surface takes neither mouse input nor focus, so presses over the video go to the canvas.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void QSCanvasVideoSurface::setPlayer(QSCanvasVideoPlayer *player) {
  if (player_ == player) return;
  // The old player's connection is dropped before the new one is made, so only the current player
  // triggers repaints.
  disconnect(frameConnection_);
  player_ = player;
  if (player) frameConnection_ = connect(player, &QSCanvasVideoPlayer::frameChanged, this, qOverload<>(&QWidget::update));
  update();
}

QRectF QSCanvasVideoSurface::letterbox(const QSizeF &picture, const QRectF &bounds) {
  // Empty when the picture or the bounds have no area; otherwise a centred fit, so a 1920x1080
  // picture in 400x400 bounds becomes 400x225 at y + 87.5.
  if (picture.width() <= 0 || picture.height() <= 0 || bounds.isEmpty()) return QRectF();
  double scale = std::min(bounds.width() / picture.width(), bounds.height() / picture.height());
  QSizeF size = picture * scale;
  return QRectF(bounds.x() + (bounds.width() - size.width()) * 0.5, bounds.y() + (bounds.height() - size.height()) * 0.5,
                size.width(), size.height());
}

void QSCanvasVideoSurface::paintEvent(QPaintEvent *) {
  if (!player_) return;
  QImage picture = player_->currentFrame();
  if (picture.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(letterbox(picture.deviceIndependentSize(), rect()), picture);
}

QSCanvasOverlaySurface::QSCanvasOverlaySurface(QSSharedCanvasView *canvas) : QSCanvasVideoSurface(canvas), canvas_(canvas) {}

void QSCanvasOverlaySurface::paintEvent(QPaintEvent *event) {
  // Paints layer 1 over the overlay's own area, which resizeEvent keeps equal to the canvas.
  if (!canvas_) return;
  QPainter p(this);
  canvas_->drawLayer(p, 1, event->rect());
}

// ---- the canvas

QSSharedCanvasView::QSSharedCanvasView(QWidget *parent) : QWidget(parent) {
  QSCanvasInstallAccessibility();
  // Presses focus the canvas themselves, so an owner can keep the focus where it is.
  setFocusPolicy(Qt::TabFocus);
  // Tracking delivers moves with no button held, which mouseMoveEvent forwards as hover.
  setMouseTracking(true);
  setAttribute(Qt::WA_MouseTracking);
  videoSurface_ = new QSCanvasVideoSurface(this);
  // Stays hidden until updateVideoSurface finds both a player and a video rectangle.
  videoSurface_->hide();
  overlaySurface_ = new QSCanvasOverlaySurface(this);
  overlaySurface_->setGeometry(rect());
  // The starting appearance is recorded without sending an event; only later palette changes are
  // sent.
  dark_ = paletteIsDark(palette());
  setCursor(Qt::ArrowCursor);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // Leaving the active state cancels any press or key input in progress.
    if (state != Qt::ApplicationActive) cancelInput();
  });
}

QSSharedCanvasView::~QSSharedCanvasView() {
  // Elements are released first so none keeps referring to this canvas; the frame handle is closed
  // last.
  releaseElements();
  videoSurface_->setPlayer(nullptr);
  if (frameHandle_) ui_frame_close(frameHandle_);
}

bool QSSharedCanvasView::setFrameJSON(CoreString frame) {
  requireMainThread("Canvas frames belong to their UI thread");
  int32_t handle = ui_frame_open(frame);
  // A frame the core cannot open leaves the current frame in place and returns false.
  if (handle == 0) return false;
  int32_t previous = frameHandle_;
  frameHandle_ = handle;
  serializedFrame_ = qstring(QSStringUnits(frame));
  // The parsed description is rebuilt from serializedFrame_ on the next frameDescription call.
  parsed_ = false;
  parsedFrame_.reset();
  // The new handle is stored before the old one is closed, so frameHandle_ never names a closed
  // frame.
  if (previous) ui_frame_close(previous);
  frameDidChange();
  return true;
}

std::optional<Json> QSSharedCanvasView::frameDescription() const {
  if (!frameHandle_) return std::nullopt;
  // Parsed once per frame and cached, a failed parse included.
  if (!parsed_) {
    parsedFrame_ = parseJson(serializedFrame_);
    parsed_ = true;
  }
  return parsedFrame_;
}

void QSSharedCanvasView::setFrameDescription(const Json &frame) {
  // A null description clears the frame and runs the same updates as any change; other non-object
  // values are ignored.
  if (frame.is_null()) {
    int32_t previous = frameHandle_;
    frameHandle_ = 0;
    serializedFrame_.clear();
    parsed_ = false;
    parsedFrame_.reset();
    if (previous) ui_frame_close(previous);
    frameDidChange();
    return;
  }
  if (!frame.is_object()) return;
  QString text = toText(frame);
  CoreString core = QSReleaseString(text);
  // Goes through the serialized path; an object the core refuses leaves the frame unchanged.
  setFrameJSON(core);
  core_release(core);
}

void QSSharedCanvasView::setVideoPlayer(QSCanvasVideoPlayer *player) {
  player_ = player;
  videoSurface_->setPlayer(player);
  updateVideoSurface();
}

QSCanvasVideoPlayer *QSSharedCanvasView::videoPlayer() const { return player_; }

void QSSharedCanvasView::setOnFrameNeeded(FrameNeededHandler handler) {
  onFrameNeeded_ = std::move(handler);
  // Clearing the flag makes a new handler receive the current size even when it equals the last
  // one delivered.
  deliveredSize_ = false;
  requestLayout();
}

void QSSharedCanvasView::setImageAssets(QHash<QString, QImage> assets) {
  assets_ = std::move(assets);
  update();
  overlaySurface_->update();
}

void QSSharedCanvasView::frameDidChange() {
  updateVideoSurface();
  // Semantics and tooltips are rebuilt before the repaint, so they describe the frame being shown.
  updateSemantics();
  updateTooltips();
  update();
  overlaySurface_->update();
  // The cursor covers the whole canvas, so setting it takes effect at once under the pointer.
  setCursor(frameCursor());
}

Qt::CursorShape QSSharedCanvasView::frameCursor() const {
  // With no frame, -1 falls through to the arrow; otherwise frame value slot 0 selects the shape.
  switch (frameHandle_ ? ui_frame_value(frameHandle_, 0) : -1) {
    case 1:
      return Qt::SizeHorCursor;
    case 2:
      return Qt::PointingHandCursor;
    case 3:
      return Qt::CrossCursor;
    default:
      return Qt::ArrowCursor;
  }
}

void QSSharedCanvasView::updateVideoSurface() {
  QSCanvasRect r;
  // Shown only with a player and a video rectangle of positive size; the geometry is rounded to
  // whole pixels.
  if (player_ && qs_canvas_video_rect(frameHandle_, &r) && r.width > 0 && r.height > 0) {
    videoSurface_->setGeometry(QRectF(r.x, r.y, r.width, r.height).toRect());
    videoSurface_->show();
  } else {
    videoSurface_->hide();
  }
}

void QSSharedCanvasView::drawLayer(QPainter &painter, int layer, const QRectF &dirty) const {
  painter.save();
  // Clipped to the dirty part of the canvas; save and restore hand the painter back unchanged.
  painter.setClipRect(dirty.intersected(QRectF(rect())), Qt::IntersectClip);
  painter.setRenderHint(QPainter::Antialiasing);
  PaintContext context{this, &painter};
  // The context carries this canvas so paintAsset can look up its image assets.
  QSCanvasCallbacks callbacks{&context, paintRect, paintLine, paintText, paintAsset};
  qs_canvas_draw_layer(frameHandle_, layer, &callbacks);
  painter.restore();
}

void QSSharedCanvasView::paintEvent(QPaintEvent *event) {
  QPainter p(this);
  drawLayer(p, 0, event->rect());
}

// ---- size negotiation

void QSSharedCanvasView::requestLayout() { QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest)); }

// Delivers a pending layout request at once, so a caller can make the size handler run before it
// continues.
void QSSharedCanvasView::layoutIfNeeded() { QCoreApplication::sendPostedEvents(this, QEvent::LayoutRequest); }

void QSSharedCanvasView::layoutCanvas() {
  updateVideoSurface();
  updateTooltips();
  // Surfaces and tooltips follow every pass, but the handler runs only for a positive size that
  // differs from the last one delivered: two passes at 300x200 in a row call it once.
  if (!onFrameNeeded_ || width() <= 0 || height() <= 0) return;
  QSizeF size(width(), height());
  if (deliveredSize_ && lastDeliveredSize_ == size) return;
  deliveredSize_ = true;
  lastDeliveredSize_ = size;
  // The owner may replace the handler while it answers.
  FrameNeededHandler handler = onFrameNeeded_;
  handler(size.width(), size.height());
}

void QSSharedCanvasView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  overlaySurface_->setGeometry(rect());
  // The size is read when the posted request runs, and repeated sizes are skipped in layoutCanvas.
  requestLayout();
}

// ---- input

void QSSharedCanvasView::emitRecord(int32_t type, double x, double y, double dx, double dy, uint32_t flags,
                                    const QString &text) {
  // The record is encoded by the core and parsed back, so the handler sees the core's own event
  // object; an empty or non-object encoding sends nothing.
  if (!onEvent_) return;
  QSCanvasInputEvent record{type, x, y, dx, dy, flags, reinterpret_cast<const uint16_t *>(text.utf16()), text.size()};
  CoreString encoded = qs_canvas_input_json(&record);
  std::u16string_view units = QSStringUnits(encoded);
  std::optional<Json> parsed;
  if (!units.empty()) parsed = qs::shared::protocol::parse_json(units, qs::shared::protocol::ParseOptions{});
  core_release(encoded);
  if (!parsed || !parsed->is_object()) return;
  // The owner may replace the handler while it handles the event.
  EventHandler handler = onEvent_;
  handler(*parsed);
}

void QSSharedCanvasView::emitEvent(const Json &event) {
  // Unknown or non-string types, and a text member that is not a string or exceeds 256 units, send
  // nothing. The text member is "key" for key events, "id" for activate and "mode" for the rest,
  // so {type: activate, id: save} gives code 7 with text "save".
  if (!onEvent_) return;
  const Json *type = event.find(u"type");
  if (!type || !type->is_string()) return;
  int32_t code = 0;
  for (int32_t i = 0; i < 8; ++i)
    if (type->as_string() == kEventTypes[i]) code = i + 1;
  if (code == 0) return;
  const char16_t *textKey = code == kKey ? u"key" : code == 7 ? u"id" : u"mode";
  QString text;
  if (const Json *value = event.find(textKey)) {
    if (!value->is_string() || value->as_string().size() > 256) return;
    text = qstring(value->as_string());
  }
  uint32_t flags = (boolOf(event.find(u"mod")) ? kModFlag : 0) | (boolOf(event.find(u"shift")) ? kShiftFlag : 0) |
                   (boolOf(event.find(u"precise")) ? kPreciseFlag : 0);
  emitRecord(code, numberOf(event.find(u"x")), numberOf(event.find(u"y")), numberOf(event.find(u"deltaX")),
             numberOf(event.find(u"deltaY")), flags, text);
}

void QSSharedCanvasView::emitPointer(int type, const QPointF &point) { emitRecord(type, point.x(), point.y(), 0, 0, 0, QString()); }

void QSSharedCanvasView::cancelInput() {
  // Sends cancel only when a press or key input was in progress; a second call finds both flags
  // cleared and sends nothing.
  bool wasActive = inputActive_ || pointerDown_;
  inputActive_ = false;
  pointerDown_ = false;
  pointerInside_ = false;
  if (wasActive) emitRecord(kCancel, 0, 0, 0, 0, 0, QString());
}

void QSSharedCanvasView::focusForPress() {
  // The owner's predicate can keep the focus where it is; otherwise a press focuses the canvas as
  // a mouse focus change.
  if (preserveFocusOnPress_ && preserveFocusOnPress_()) return;
  setFocus(Qt::MouseFocusReason);
}

// Hover input reaches the canvas only while its window is the active one.
bool QSSharedCanvasView::trackingActive() const { return isActiveWindow(); }

void QSSharedCanvasView::mousePressEvent(QMouseEvent *event) {
  // Only the left button drives input; other buttons are ignored and go on to the parent.
  if (event->button() != Qt::LeftButton) return event->ignore();
  focusForPress();
  inputActive_ = true;
  pointerDown_ = true;
  emitPointer(kPointerDown, event->position());
}

void QSSharedCanvasView::mouseMoveEvent(QMouseEvent *event) {
  // While dragging, moves are sent only for a press that this canvas received.
  if (event->buttons() & Qt::LeftButton) {
    if (pointerDown_) emitPointer(kPointerMove, event->position());
    return;
  }
  // Hover moves need no button held and an active window.
  if (event->buttons() != Qt::NoButton || !trackingActive()) return;
  // The release of a press never reached the canvas.
  if (pointerDown_) cancelInput();
  emitPointer(kPointerMove, event->position());
}

void QSSharedCanvasView::mouseReleaseEvent(QMouseEvent *event) {
  // A release without a matching press sends nothing.
  if (event->button() != Qt::LeftButton || !pointerDown_) return;
  pointerDown_ = false;
  emitPointer(kPointerUp, event->position());
}

void QSSharedCanvasView::enterEvent(QEnterEvent *event) {
  if (!trackingActive()) return;
  pointerInside_ = true;
  emitPointer(kPointerMove, event->position());
}

void QSSharedCanvasView::leaveEvent(QEvent *) {
  if (!trackingActive()) return;
  pointerInside_ = false;
  // The cursor position is mapped into the canvas, so this move lies outside its bounds.
  emitPointer(kPointerMove, mapFromGlobal(QCursor::pos()));
}

void QSSharedCanvasView::wheelEvent(QWheelEvent *event) {
  // A notch is one line (towards the user negative); pixel deltas come from touchpads.
  bool precise = !event->pixelDelta().isNull();
  // One notch of angle delta 120 gives a delta of 1 without the precise flag; a touchpad's pixel
  // delta passes through with it.
  QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
  uint32_t flags = (event->modifiers() & Qt::ControlModifier ? kModFlag : 0) |
                   (event->modifiers() & Qt::ShiftModifier ? kShiftFlag : 0) | (precise ? kPreciseFlag : 0);
  emitRecord(kScroll, event->position().x(), event->position().y(), delta.x(), delta.y(), flags, QString());
  event->accept();
}

std::optional<QString> QSSharedCanvasView::keyName(const QKeyEvent &event) const {
  // Keys are named only while the canvas holds focus in its window; control and option
  // combinations are never named.
  if (!window() || window()->focusWidget() != this) return std::nullopt;
  uint32_t flags = keys::flagsFromQt(event.modifiers());
  if (flags & (keys::kControlFlag | keys::kOptionFlag)) return std::nullopt;
  // With command held, only z, +, =, - and 0 are named by their lowercase character, so command+Z
  // names "z"; other command combinations still fall through to the key table.
  if (flags & keys::kCommandFlag) {
    QString characters = keys::charactersIgnoringModifiers(event).toLower();
    for (const char *equivalent : {"z", "+", "=", "-", "0"})
      if (characters == QLatin1String(equivalent)) return characters;
  }
  auto code = keys::codeOfEvent(event);
  for (const KeyName &k : kKeyNames)
    if (code == k.code) return QString::fromLatin1(k.name);
  return std::nullopt;
}

bool QSSharedCanvasView::isKeyEquivalent(const QKeyEvent &event) const {
  if (!(keys::flagsFromQt(event.modifiers()) & keys::kCommandFlag)) return false;
  auto name = keyName(event);
  // Only the command characters above have one-character names; table names such as Enter are
  // longer.
  return name && name->size() == 1;
}

void QSSharedCanvasView::keyPressEvent(QKeyEvent *event) {
  auto name = keyName(*event);
  // Unnamed keys go to QWidget so they can propagate.
  if (!name) return QWidget::keyPressEvent(event);
  bool command = keys::flagsFromQt(event->modifiers()) & keys::kCommandFlag;
  bool shift = event->modifiers() & Qt::ShiftModifier;
  inputActive_ = true;
  // Escape also ends a press without sending an up record.
  if (*name == QStringLiteral("Escape")) pointerDown_ = false;
  emitRecord(kKey, 0, 0, 0, 0, (command ? kModFlag : 0) | (shift ? kShiftFlag : 0), *name);
  event->accept();
}

void QSSharedCanvasView::focusInEvent(QFocusEvent *event) {
  inputActive_ = true;
  QWidget::focusInEvent(event);
}

void QSSharedCanvasView::focusOutEvent(QFocusEvent *event) {
  cancelInput();
  QWidget::focusOutEvent(event);
}

void QSSharedCanvasView::hideEvent(QHideEvent *event) {
  cancelInput();
  QWidget::hideEvent(event);
}

void QSSharedCanvasView::changeEvent(QEvent *event) {
  if (event->type() == QEvent::ActivationChange) {
    if (!isActiveWindow())
      cancelInput();
    else if (window()->focusWidget() == this)
      inputActive_ = true;
  } else if (event->type() == QEvent::PaletteChange) {
    bool dark = paletteIsDark(palette());
    if (dark != dark_) {
      dark_ = dark;
      // Sent as an appearance record with mode dark or light, only when the palette's darkness
      // flips.
      emitRecord(8, 0, 0, 0, 0, 0, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    }
  }
  QWidget::changeEvent(event);
}

bool QSSharedCanvasView::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Key equivalents win over the window's shortcuts while the canvas has the focus.
      if (isKeyEquivalent(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
      }
      break;
    case QEvent::KeyPress: {
      // A focused canvas receives Tab itself instead of moving the focus.
      auto *key = static_cast<QKeyEvent *>(event);
      // Only when keyName accepts the key, so Tab on an unfocused canvas or with control still
      // moves the focus as usual.
      if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && keyName(*key)) {
        keyPressEvent(key);
        return true;
      }
      break;
    }
    case QEvent::LayoutRequest:
      layoutCanvas();
      break;
    case QEvent::ParentAboutToChange:
      // Input in progress is cancelled before the canvas moves, and the new parent triggers a
      // fresh size layout below.
      cancelInput();
      break;
    case QEvent::ParentChange:
      requestLayout();
      break;
    case QEvent::ToolTip: {
      auto *help = static_cast<QHelpEvent *>(event);
      QString text = tooltipAt(help->pos());
      // With no text any shown tooltip is hidden and the event is marked ignored but returned as
      // handled.
      if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
      }
      QRect region;
      // Passing the region keeps the tooltip up only while the pointer stays in the rectangle it
      // came from, found with the same last-wins order as tooltipAt.
      for (auto it = tooltipRegions_.rbegin(); it != tooltipRegions_.rend(); ++it)
        if (it->rect.contains(help->pos())) {
          region = it->rect.toAlignedRect();
          break;
        }
      QToolTip::showText(help->globalPos(), text, this, region);
      return true;
    }
    default:
      break;
  }
  return QWidget::event(event);
}
