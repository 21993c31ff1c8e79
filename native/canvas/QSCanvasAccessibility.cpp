/*
 * Builds the accessibility tree of a shared canvas from the semantic entries of its current frame.
 * updateSemantics reads each entry through the frame handle into a JSON descriptor.
 * applySemanticDescriptors reuses the element with the same identifier, creates and registers new
 * ones, deletes those that vanished and posts value, focus and reorder notifications. Each element
 * answers Qt's accessibility queries from its descriptor alone, and turns press, increase and
 * decrease into activate and key events sent back through the canvas's emitEvent. The installed
 * factory gives a QSSharedCanvasView a grouping interface whose children are its elements followed
 * by its accessible child widgets.
 */
#include "native/canvas/QSCanvasAccessibility.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QSet>
#include <QWindow>
#include <cmath>

#include "native/app/QSCoreText.h"
#include "native/canvas/QSSharedCanvas.h"

using namespace qs::platform;

namespace {

// Indexed by the role number of a semantic entry; updateSemantics skips entries whose role lies
// outside 0 to 4, so every index it reads is in range.
const char16_t *const kRoleNames[] = {u"group", u"button", u"slider", u"checkbox", u"text"};

// Rejects both absent members and non-numbers, so callers can test and then call as_number without
// a separate null check.
bool isNumber(const Json *value) { return value && value->is_number(); }

// "focused" is written as the integer 1; the boolean true counts the same.
bool isTrue(const Json *value) {
  // Any other number, such as 2, and any string count as false.
  return value && ((value->is_bool() && value->as_bool()) || (value->is_number() && value->as_number() == 1));
}

// Two members differ unless both are absent, the same node, or equal.
bool differs(const Json *a, const Json *b) {
  // With one side absent they differ exactly when the other is present, so a key missing on both
  // sides raises no notification.
  if (!a || !b) return a != b;
  // same_node skips the deep comparison when both pointers refer to one node.
  return !a->same_node(*b) && !(*a == *b);
}

// The accessible interface of the canvas widget, made by canvasFactory. It builds its child list
// afresh on every query instead of caching it, so it follows elements_ and the widget tree without
// being told of changes.
class CanvasAccessible : public QAccessibleWidget {
 public:
  explicit CanvasAccessible(QWidget *canvas) : QAccessibleWidget(canvas, QAccessible::Grouping) {}

  int childCount() const override { return static_cast<int>(children().size()); }
  // Negative and out-of-range indices give null; since the list is rebuilt per call, an index only
  // holds until the next frame or widget change.
  QAccessibleInterface *child(int index) const override {
    auto list = children();
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : nullptr;
  }
  // Gives -1 for an interface that is neither a current element nor a child widget's interface,
  // for example an element the last frame deleted.
  int indexOfChild(const QAccessibleInterface *child) const override {
    auto list = children();
    auto found = std::find(list.begin(), list.end(), child);
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
  }
  // Element rectangles are mapped to global coordinates in rect(), so x and y are compared as
  // screen positions.
  QAccessibleInterface *childAt(int x, int y) const override {
    auto list = children();
    // Later children lie above earlier ones.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if ((*it)->rect().contains(x, y)) return *it;
    return nullptr;
  }

 private:
  // Elements come first in frame order, then the interface of each accessible child widget,
  // skipping any interface already listed. The static_cast holds because canvasFactory only builds
  // this class for QSSharedCanvasView objects.
  std::vector<QAccessibleInterface *> children() const {
    auto *canvas = static_cast<QSSharedCanvasView *>(widget());
    std::vector<QAccessibleInterface *> list(canvas->semanticElements().begin(), canvas->semanticElements().end());
    for (QWidget *w : canvas->accessibleChildWidgets()) {
      QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
      if (iface && std::find(list.begin(), list.end(), iface) == list.end()) list.push_back(iface);
    }
    return list;
  }
};

// Returning null for any other class name or a non-widget object lets Qt fall back to its own
// interfaces.
QAccessibleInterface *canvasFactory(const QString &className, QObject *object) {
  if (className == QLatin1String("QSSharedCanvasView") && object && object->isWidgetType())
    return new CanvasAccessible(static_cast<QWidget *>(object));
  return nullptr;
}

// Detaching first makes the element report invalid and drop its canvas before Qt deletes it by its
// unique id.
void deleteElement(QSCanvasAccessibilityElement *element) {
  element->detach();
  QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
}

}  // namespace

// Called from every canvas constructor; the flag keeps the factory from being installed more than
// once.
void QSCanvasInstallAccessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(canvasFactory);
}

// Callers that only need the check pass null for out, as applySemanticDescriptors does.
bool QSCanvasDecodeRect(const Json &descriptor, QRectF *out) {
  if (!descriptor.is_object()) return false;
  const Json *x = descriptor.find(u"x"), *y = descriptor.find(u"y"), *w = descriptor.find(u"width"),
             *h = descriptor.find(u"height");
  if (!isNumber(x) || !isNumber(y) || !isNumber(w) || !isNumber(h)) return false;
  double rx = x->as_number(), ry = y->as_number(), rw = w->as_number(), rh = h->as_number();
  // Both values can be finite while their sum is not: x 1e308 with width 1e308 gives an infinite
  // right edge and is rejected.
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rw) || !std::isfinite(rh) || rw < 0 || rh < 0 ||
      !std::isfinite(rx + rw) || !std::isfinite(ry + rh))
    return false;
  if (out) *out = QRectF(rx, ry, rw, rh);
  return true;
}

// ---- the element

QSCanvasAccessibilityElement::QSCanvasAccessibilityElement(QSSharedCanvasView *canvas) : canvas_(canvas) {}

// An absent or non-string id reads as empty, which applySemanticDescriptors never admits, so each
// element it keeps has a non-empty identifier.
QString QSCanvasAccessibilityElement::identifier() const {
  const Json *id = descriptor_.find(u"id");
  return id && id->is_string() ? qstring(id->as_string()) : QString();
}

QString QSCanvasAccessibilityElement::roleName() const {
  const Json *role = descriptor_.find(u"role");
  return role && role->is_string() ? qstring(role->as_string()) : QString();
}

// Enabled unless the member is a number equal to 0; a missing or non-numeric member, even the
// boolean false, counts as enabled.
bool QSCanvasAccessibilityElement::enabled() const {
  const Json *value = descriptor_.find(u"enabled");
  return !isNumber(value) || value->as_number() != 0;
}

bool QSCanvasAccessibilityElement::focused() const { return isTrue(descriptor_.find(u"focused")); }

// Null once the canvas is gone, or while its top-level widget has no native window yet.
QWindow *QSCanvasAccessibilityElement::window() const {
  return canvas_ && canvas_->window() ? canvas_->window()->windowHandle() : nullptr;
}

// Qt answers with the interface canvasFactory made for the canvas, whose child list includes this
// element.
QAccessibleInterface *QSCanvasAccessibilityElement::parent() const {
  return canvas_ ? QAccessible::queryAccessibleInterface(canvas_.data()) : nullptr;
}

QString QSCanvasAccessibilityElement::text(QAccessible::Text t) const {
  // Yields nullopt rather than an empty string for absent or non-string members, so value_or can
  // fall back from tooltip to label.
  auto stringOf = [this](std::u16string_view key) {
    const Json *v = descriptor_.find(key);
    return v && v->is_string() ? std::optional<QString>(qstring(v->as_string())) : std::nullopt;
  };
  switch (t) {
    case QAccessible::Name:
      return stringOf(u"label").value_or(QString());
    case QAccessible::Description:
    case QAccessible::Help:
      // An empty tooltip string is still a string, so it wins over the label.
      return stringOf(u"tooltip").value_or(stringOf(u"label").value_or(QString()));
    case QAccessible::Value: {
      const Json *v = descriptor_.find(u"value");
      if (v && v->is_string()) return qstring(v->as_string());
      // Numbers go through QString::number, so 0.5 gives "0.5"; booleans and other kinds give an
      // empty value.
      return isNumber(v) ? QString::number(v->as_number()) : QString();
    }
    case QAccessible::UserText:
      return identifier();
    default:
      return QString();
  }
}

// Descriptor coordinates are canvas-local. Only the top-left corner is mapped to the screen and
// the size passes through, so x 10, y 20 on a canvas at screen (100, 200) gives a rectangle at
// (110, 220). A bad rectangle or a missing canvas gives an empty QRect.
QRect QSCanvasAccessibilityElement::rect() const {
  QRectF r;
  if (!canvas_ || !canvas_->window() || !QSCanvasDecodeRect(descriptor_, &r)) return QRect();
  return QRectF(canvas_->mapToGlobal(r.topLeft()), r.size()).toRect();
}

// Accepts more names than updateSemantics writes: "staticText" and "label" also mean static text,
// and any other name, including "group" and the empty one, falls back to grouping.
QAccessible::Role QSCanvasAccessibilityElement::role() const {
  QString role = roleName();
  if (role == QLatin1String("button")) return QAccessible::Button;
  if (role == QLatin1String("slider")) return QAccessible::Slider;
  if (role == QLatin1String("checkbox")) return QAccessible::CheckBox;
  if (role == QLatin1String("staticText") || role == QLatin1String("text") || role == QLatin1String("label"))
    return QAccessible::StaticText;
  return QAccessible::Grouping;
}

// Only buttons, sliders and checkboxes are focusable. Only checkboxes carry a checked state, which
// is set when value is a non-zero number.
QAccessible::State QSCanvasAccessibilityElement::state() const {
  QAccessible::State s;
  QAccessible::Role r = role();
  s.invalid = !canvas_;
  s.disabled = !enabled();
  s.focusable = r == QAccessible::Button || r == QAccessible::Slider || r == QAccessible::CheckBox;
  s.focused = focused();
  if (r == QAccessible::CheckBox) {
    s.checkable = true;
    const Json *v = descriptor_.find(u"value");
    s.checked = isNumber(v) && v->as_number() != 0;
  }
  return s;
}

// Every element offers the action interface, even roles with no actions; the value interface is
// offered only while value is a number, so text values stay text only.
void *QSCanvasAccessibilityElement::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface *>(this);
  if (type == QAccessible::ValueInterface && isNumber(descriptor_.find(u"value")))
    return static_cast<QAccessibleValueInterface *>(this);
  return nullptr;
}

// Strings are still returned here, because notifyAccessibility calls this directly for
// ValueChanged whatever kind the value has.
QVariant QSCanvasAccessibilityElement::currentValue() const {
  const Json *v = descriptor_.find(u"value");
  if (isNumber(v)) return v->as_number();
  if (v && v->is_string()) return qstring(v->as_string());
  return QVariant();
}

// Empty when the entry has no minimum; updateSemantics writes min only when its flag slot is 1,
// and max likewise.
QVariant QSCanvasAccessibilityElement::minimumValue() const {
  const Json *v = descriptor_.find(u"min");
  return isNumber(v) ? QVariant(v->as_number()) : QVariant();
}

QVariant QSCanvasAccessibilityElement::maximumValue() const {
  const Json *v = descriptor_.find(u"max");
  return isNumber(v) ? QVariant(v->as_number()) : QVariant();
}

// Sliders list press before increase and decrease; doAction compares against these same names.
QStringList QSCanvasAccessibilityElement::actionNames() const {
  switch (role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
      return {pressAction()};
    case QAccessible::Slider:
      return {pressAction(), increaseAction(), decreaseAction()};
    default:
      return {};
  }
}

// Unknown names are ignored, and the perform results are dropped because doAction returns nothing.
void QSCanvasAccessibilityElement::doAction(const QString &actionName) {
  if (actionName == pressAction())
    performPress();
  else if (actionName == increaseAction())
    performIncrement();
  else if (actionName == decreaseAction())
    performDecrement();
}

// Refuses, in this order, roles without actions, disabled elements, an empty id, and a canvas that
// is gone or has no event handler. Only then does it move focus, so the canvas holds focus when
// the activate event reaches the handler.
bool QSCanvasAccessibilityElement::performPress() {
  QAccessible::Role r = role();
  if (r != QAccessible::Button && r != QAccessible::Slider && r != QAccessible::CheckBox) return false;
  QString id = identifier();
  // Read once into a raw pointer so the checks and calls below all use the same canvas.
  QSSharedCanvasView *canvas = canvas_;
  if (!enabled() || id.isEmpty() || !canvas || !canvas->onEvent()) return false;
  canvas->focusForPress();
  canvas->emitEvent(Json(JsonObject{{u"type", Json(u"activate")}, {u"id", json(id)}}));
  return true;
}

// A slider is adjusted by pressing it first, which focuses it, and then sending the arrow key as a
// key event, as keyboard input would.
bool QSCanvasAccessibilityElement::adjustWithKey(const QString &key) {
  if (role() != QAccessible::Slider) return false;
  QSSharedCanvasView *canvas = canvas_;
  if (!performPress()) return false;
  // The press may have changed the frame, and with it this element.
  if (canvas_ != canvas || !canvas || !canvas->onEvent() || !enabled()) return false;
  // mod and shift are false, so the core sees a plain arrow press.
  canvas->emitEvent(Json(JsonObject{{u"type", Json(u"key")}, {u"key", json(key)}, {u"mod", Json(false)}, {u"shift", Json(false)}}));
  return true;
}

// ---- the canvas's side

void QSSharedCanvasView::updateSemantics() {
  // Slot meanings follow the frame accessors: value slot 3 picks how the value is stored (1 a
  // number, 2 text, 3 a 0 or 1 flag), and value slots 4 and 5 say whether min and max exist.
  std::vector<Json> descriptors;
  for (int32_t i = 0; i < ui_frame_semantic_count(frameHandle_); ++i) {
    auto value = [&](int32_t slot) { return ui_frame_semantic_value(frameHandle_, i, slot); };
    auto number = [&](int32_t slot) { return ui_frame_semantic_number(frameHandle_, i, slot); };
    auto text = [&](int32_t slot) { return json(QSTakeString(ui_frame_semantic_text(frameHandle_, i, slot))); };
    int32_t role = value(0);
    // Entries with an unknown role are dropped rather than mapped, which keeps the kRoleNames
    // index in bounds.
    if (role < 0 || role > 4) continue;
    JsonObject d;
    d.append(u"role", Json(kRoleNames[role]));
    d.append(u"id", text(0));
    d.append(u"label", text(1));
    d.append(u"tooltip", text(2));
    // Stored as the integer 0 or 1 so that enabled() and isTrue() read them; any slot value other
    // than 1 counts as 0.
    d.append(u"enabled", Json(value(1) == 1 ? 1 : 0));
    d.append(u"focused", Json(value(2) == 1 ? 1 : 0));
    d.append(u"x", Json(number(0)));
    d.append(u"y", Json(number(1)));
    d.append(u"width", Json(number(2)));
    d.append(u"height", Json(number(3)));
    switch (value(3)) {
      case 1:
        d.append(u"value", Json(number(4)));
        break;
      case 2:
        d.append(u"value", text(3));
        break;
      case 3:
        // Flag values are normalised, so 0.3 becomes 1 and state() reads the checkbox as checked.
        d.append(u"value", Json(number(4) != 0 ? 1 : 0));
        break;
      default:
        break;
    }
    if (value(4) == 1) d.append(u"min", Json(number(5)));
    if (value(5) == 1) d.append(u"max", Json(number(6)));
    descriptors.push_back(Json(std::move(d)));
  }
  applySemanticDescriptors(descriptors);
}

void QSSharedCanvasView::applySemanticDescriptors(const std::vector<Json> &descriptors) {
  // Notifications need a canvas inside a window that exists on the screen.
  bool inWindow = window()->windowHandle() != nullptr;
  // Indexes the old elements by identifier, so an entry that keeps its id across frames reuses its
  // element and its accessibility id, and a screen reader stays on it.
  QHash<QString, QSCanvasAccessibilityElement *> current;
  for (QSCanvasAccessibilityElement *e : elements_) current.insert(e->identifier(), e);

  std::vector<QSCanvasAccessibilityElement *> next;
  QSet<QString> taken;
  bool structural = false, layout = false;
  for (const Json &d : descriptors) {
    const Json *idValue = d.find(u"id");
    // Entries without a non-empty string id are dropped, because the id is what links an element
    // across frames.
    if (!idValue || !idValue->is_string() || idValue->as_string().empty()) continue;
    QString id = qstring(idValue->as_string());
    // For a duplicate id the first entry wins. Later duplicates and entries with an invalid
    // rectangle get no element.
    if (taken.contains(id) || !QSCanvasDecodeRect(d, nullptr)) continue;
    taken.insert(id);
    QSCanvasAccessibilityElement *element = current.value(id);
    // Stays null for a new element, which skips the layout and value checks below; a new element
    // only counts as a structural change.
    Json previous;
    if (element) {
      previous = element->descriptor();
    } else {
      element = new QSCanvasAccessibilityElement(this);
      // Registering gives the element its unique id, through which deleteElement later removes it.
      QAccessible::registerAccessibleInterface(element);
      structural = true;
    }
    element->setDescriptor(d);
    next.push_back(element);
    // Only role, label and geometry changes count as layout; a change of tooltip or enabled alone
    // triggers no reorder.
    if (!previous.is_null())
      for (const char16_t *key : {u"role", u"label", u"x", u"y", u"width", u"height"})
        layout |= differs(previous.find(key), d.find(key));
    if (inWindow && !previous.is_null() && differs(previous.find(u"value"), d.find(u"value")))
      notifyAccessibility(QAccessible::ValueChanged, element);
    // A new element created focused also fires, since an absent previous focus reads as false.
    if (inWindow && isTrue(d.find(u"focused")) && !isTrue(previous.find(u"focused")))
      notifyAccessibility(QAccessible::Focus, element);
  }
  // taken holds only admitted ids, so elements whose entry vanished or became invalid are detached
  // and destroyed.
  for (QSCanvasAccessibilityElement *e : elements_)
    if (!taken.contains(e->identifier())) deleteElement(e);
  // Compares the pointer sequences, so a pure reordering of surviving elements also counts as a
  // change.
  bool listChanged = next != elements_;
  elements_ = std::move(next);
  // One reorder notification covers every structural and layout change. It is sent with a null
  // element so that notifyAccessibility targets the canvas.
  if (inWindow && (listChanged || structural || layout)) notifyAccessibility(QAccessible::ObjectReorder, nullptr);
}

// Called from the canvas destructor, so no element stays registered with Qt past its canvas.
void QSSharedCanvasView::releaseElements() {
  for (QSCanvasAccessibilityElement *e : elements_) deleteElement(e);
  elements_.clear();
}

// ValueChanged needs an element and carries its current value. Other events target the element
// when given, else the canvas itself. The observer is copied before the call and sees each
// notification after Qt does.
void QSSharedCanvasView::notifyAccessibility(QAccessible::Event type, QSCanvasAccessibilityElement *element) {
  if (type == QAccessible::ValueChanged) {
    QAccessibleValueChangeEvent event(element, element->currentValue());
    QAccessible::updateAccessibility(&event);
  } else if (element) {
    QAccessibleEvent event(element, type);
    QAccessible::updateAccessibility(&event);
  } else {
    QAccessibleEvent event(this, type);
    QAccessible::updateAccessibility(&event);
  }
  if (AccessibilityObserver observer = accessibilityObserver_) observer(type, element);
}

// Linear search; ids are unique in elements_ because applySemanticDescriptors admits each id once.
QSCanvasAccessibilityElement *QSSharedCanvasView::elementWithId(const QString &id) const {
  for (QSCanvasAccessibilityElement *e : elements_)
    if (e->identifier() == id) return e;
  return nullptr;
}

// Builds the hover regions in element order from the tooltip, else the label, clipped to the
// canvas bounds. Elements with no text, an invalid rectangle or nothing left after clipping get no
// region.
void QSSharedCanvasView::updateTooltips() {
  std::vector<TooltipRegion> regions;
  QRectF bounds(rect());
  for (QSCanvasAccessibilityElement *e : elements_) {
    const Json &d = e->descriptor();
    const Json *tooltip = d.find(u"tooltip");
    const Json *label = d.find(u"label");
    // As in text(), a string tooltip wins even when empty, and the empty result then skips the
    // element despite its label.
    QString text = tooltip && tooltip->is_string() ? qstring(tooltip->as_string())
                   : label && label->is_string()   ? qstring(label->as_string())
                                                   : QString();
    QRectF r;
    if (text.isEmpty() || !QSCanvasDecodeRect(d, &r)) continue;
    r = r.intersected(bounds);
    if (r.isEmpty()) continue;
    regions.push_back({r, text});
  }
  if (regions != tooltipRegions_) tooltipRegions_ = std::move(regions);
}

// No tooltip while a press is in progress. Later regions win where they overlap, matching
// childAt's order.
QString QSSharedCanvasView::tooltipAt(const QPointF &point) const {
  if (pointerDown_) return QString();
  for (auto it = tooltipRegions_.rbegin(); it != tooltipRegions_.rend(); ++it)
    if (it->rect.contains(point)) return it->label;
  return QString();
}

// Direct children only, leaving out both surfaces, separate windows, and widgets that are hidden
// or invisible in the top-level window.
std::vector<QWidget *> QSSharedCanvasView::accessibleChildWidgets() const {
  std::vector<QWidget *> out;
  for (QObject *child : children()) {
    auto *w = qobject_cast<QWidget *>(child);
    if (!w || w == videoSurface_ || w == overlaySurface_ || w->isWindow()) continue;
    if (w->isHidden() || !w->isVisibleTo(window())) continue;
    out.push_back(w);
  }
  return out;
}
