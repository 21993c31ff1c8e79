// What assistive technology sees of a shared canvas: one element per semantic entry of the
// shown frame, kept across frames by identifier so a screen reader keeps its place, with
// press, increase and decrease actions that come back to the core as UI input events. The
// canvas itself is a grouping whose children are these elements, then the owner's visible
// child widgets (the native text inputs), never the video and overlay surfaces.
#pragma once

#include <QAccessibleInterface>
#include <QPointer>
#include <QRectF>

#include "platform/json.h"

class QSSharedCanvasView;

class QSCanvasAccessibilityElement : public QAccessibleInterface,
                                     public QAccessibleValueInterface,
                                     public QAccessibleActionInterface {
 public:
  explicit QSCanvasAccessibilityElement(QSSharedCanvasView *canvas);

  QSSharedCanvasView *canvas() const { return canvas_; }
  void detach() { canvas_ = nullptr; }
  // The semantic descriptor: {"role", "id", "label", "tooltip", "enabled", "focused", "x", "y",
  // "width", "height"} and, when the entry has them, "value", "min" and "max".
  const qs::platform::Json &descriptor() const { return descriptor_; }
  void setDescriptor(qs::platform::Json descriptor) { descriptor_ = std::move(descriptor); }
  // "id" when it is a string, else empty.
  QString identifier() const;
  bool enabled() const;
  bool focused() const;

  bool performPress();
  bool performIncrement() { return adjustWithKey(QStringLiteral("ArrowRight")); }
  bool performDecrement() { return adjustWithKey(QStringLiteral("ArrowLeft")); }

  // QAccessibleInterface
  bool isValid() const override { return canvas_ != nullptr; }
  QObject *object() const override { return nullptr; }
  QWindow *window() const override;
  QAccessibleInterface *parent() const override;
  QAccessibleInterface *child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface *) const override { return -1; }
  QAccessibleInterface *childAt(int, int) const override { return nullptr; }
  // Name the label, Description and Help the tooltip (else the label), Value the value,
  // UserText the identifier.
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString &) override {}
  QRect rect() const override;
  QAccessible::Role role() const override;
  QAccessible::State state() const override;
  void *interface_cast(QAccessible::InterfaceType type) override;

  // QAccessibleValueInterface
  QVariant currentValue() const override;
  void setCurrentValue(const QVariant &) override {}
  QVariant maximumValue() const override;
  QVariant minimumValue() const override;
  QVariant minimumStepSize() const override { return QVariant(); }

  // QAccessibleActionInterface
  QStringList actionNames() const override;
  void doAction(const QString &actionName) override;
  QStringList keyBindingsForAction(const QString &) const override { return {}; }

 private:
  QString roleName() const;
  bool adjustWithKey(const QString &key);

  QPointer<QSSharedCanvasView> canvas_;
  qs::platform::Json descriptor_;
};

// The descriptor's rectangle: finite numbers (not booleans), width and height at least 0, and
// finite right and bottom edges.
bool QSCanvasDecodeRect(const qs::platform::Json &descriptor, QRectF *out);

// Installs the accessibility factory of the canvas (once).
void QSCanvasInstallAccessibility();
