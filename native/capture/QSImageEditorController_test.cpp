// The image editor on the offscreen platform: output of overlay regions, content snapshots,
// new text boxes, the toolbar context and icon assets, stale gestures and staged tool
// configurations.
#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "native/capture/QSEditorCore.h"
#include "native/capture/QSImageEditorController.h"
#include "native/canvas/QSSharedTextInput.h"
#include "native/capture/QSImageCanvas.h"
#include "platform/images.h"
#include "platform/presenter.h"

using namespace qs::platform;

namespace {

QImage white(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

Json parsed(const char *text) { return *parseJson(QString::fromUtf8(text)); }

size_t annotationCount(const QSImageEditorController &e) {
  const Json *a = e.document().find(u"annotations");
  return a && a->is_array() ? a->as_array().size() : 0;
}

std::unique_ptr<QSImageEditorController> editorOf(const QImage &image) {
  QSError error;
  auto editor = QSImageEditorController::createFromImage(image, &error);
  EXPECT_TRUE(editor) << error.message.toStdString();
  return editor;
}

// A left click on the canvas at an image point.
void clickImage(QSImageCanvas *canvas, const QPointF &imagePoint) {
  QPointF view = canvas->viewRectForImageRect(QRectF(imagePoint, QSizeF(0, 0))).topLeft();
  QMouseEvent press(QEvent::MouseButtonPress, view, canvas->mapToGlobal(view), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, view, canvas->mapToGlobal(view), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &release);
}

// What the strip's input for a property shows: its text when it is on screen with ink in it,
// else a marker that names what is missing.
QString shownValue(const QSImageEditorController &e, const QString &id) {
  QSSharedTextInputView *input = e.textPropertyInput(id);
  if (!input) return QStringLiteral("<no input>");
  if (!input->isVisible() || input->width() <= 0 || input->height() <= 0) return QStringLiteral("<hidden>");
  const std::optional<Json> &description = input->fieldDescription();
  const Json *raw = description ? description->find(u"raw") : nullptr;
  if (!raw || !raw->is_string() || qstring(raw->as_string()) != input->toPlainText())
    return QStringLiteral("<out of step: ") + input->toPlainText() + QLatin1Char('>');
  // Glyphs in the strip's text colour, not merely a document that holds the digits.
  QImage pixels = input->grab().toImage();
  for (int y = 0; y < pixels.height(); ++y)
    for (int x = 0; x < pixels.width(); ++x)
      if (qGray(pixels.pixel(x, y)) < 128) return input->toPlainText();
  return QStringLiteral("<blank>");
}

}  // namespace

TEST(ImageEditorOutput, OverlayRegionsRenderFromTheirOriginAndSnapshotsFollowTheContent) {
  auto editor = editorOf(white(300, 200));
  ASSERT_TRUE(editor);
  editor->prepareOverlayInFrame(QRectF(0, 0, 300, 200));
  // Without a region every output is refused.
  QSError error;
  EXPECT_FALSE(editor->renderPNGData(&error));
  EXPECT_EQ(error.message, QStringLiteral("请先框选截图范围。"));
  std::optional<QSError> captureError;
  EXPECT_FALSE(editor->capturePNGData(&captureError));
  ASSERT_TRUE(captureError);
  EXPECT_EQ(captureError->message, QStringLiteral("请先完成当前截图选区或标注操作。"));
  EXPECT_FALSE(editor->captureContentSnapshot());
  EXPECT_TRUE(editor->captureScreenFrame().isNull());

  int firstSession = editor->imageSession();
  ASSERT_TRUE(editor->setCaptureRegion(QRectF(100, 50, 120, 80)));
  // The floating strip is drawn over the panel's own background, not the overlay's black.
  editor->show();
  editor->activateToolbarItem(QStringLiteral("builtin.image.arrow"));
  QCoreApplication::processEvents();
  auto *strip = editor->window()->findChild<QWidget *>(QStringLiteral("editorPropertiesScroll"));
  ASSERT_TRUE(strip && strip->isVisible());
  {
    QWidget *panel = strip->parentWidget();
    QImage shown = panel->grab().toImage();
    QPoint at = strip->mapTo(panel, QPoint(1, strip->height() / 2));
    EXPECT_GT(qGray(shown.pixel(at * shown.devicePixelRatio())), 96);
  }
  EXPECT_FALSE(editor->refreshPluginDocumentForSession(firstSession));
  EXPECT_TRUE(editor->refreshPluginDocumentForSession(editor->imageSession()));
  ASSERT_TRUE(editor->applyAnnotation(parsed(
      R"({"id": "m", "type": "redact", "x": 100, "y": 50, "width": 10, "height": 10, "color": "#000000", "stroke": 3, "opacity": 1})")));
  std::optional<QByteArray> png = editor->renderPNGData(&error);
  ASSERT_TRUE(png) << error.message.toStdString();
  // 8-bit RGBA, not interlaced.
  EXPECT_EQ(png->mid(24, 2), QByteArray("\x08\x06", 2));
  EXPECT_EQ(png->at(28), '\0');
  QImage result = QImage::fromData(*png, "PNG");
  ASSERT_EQ(result.size(), QSize(120, 80));
  EXPECT_EQ(result.pixelColor(0, 0), QColor(Qt::black));
  EXPECT_EQ(result.pixelColor(20, 20), QColor(Qt::white));

  std::optional<Json> first = editor->captureContentSnapshot(), second = editor->captureContentSnapshot();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->as_object().size(), 5u);
  ASSERT_TRUE(editor->applyCommand(parsed(R"({"type": "update", "id": "m", "patch": {"x": 130}})")));
  EXPECT_NE(*editor->captureContentSnapshot(), *first);

  editor->onClose = nullptr;
  editor->cancel();
  EXPECT_FALSE(editor->window());
}

TEST(ImageEditorEdits, NewTextBoxesStayInsideTheImage) {
  auto editor = editorOf(white(1000, 600));
  ASSERT_TRUE(editor);
  editor->show();
  editor->activateToolbarItem(QStringLiteral("builtin.image.text"));
  ASSERT_EQ(editor->activeTool(), 3);
  editor_style_set(editor->styleHandle(), 3, 3, 32);
  editor->addTextAtPoint(QPointF(950, 10));
  ASSERT_TRUE(editor->textEdit());
  ASSERT_TRUE(editor->textSnapshot());
  const Json *preview = editor->textSnapshot()->find(u"previewAnnotation");
  ASSERT_TRUE(preview && preview->is_object()) << toText(*editor->textSnapshot()).toStdString();
  EXPECT_EQ(preview->find(u"x")->as_number(), 920);
  EXPECT_EQ(preview->find(u"width")->as_number(), 80);
  EXPECT_EQ(editor->textSnapshot()->find(u"ok")->as_bool(), true);
  // An empty new text is cancelled, never committed.
  EXPECT_TRUE(editor->finishSharedText(false));
  EXPECT_EQ(annotationCount(*editor), 0u);
  editor->cancel();
}

TEST(ImageEditorToolbar, ContextAssetsStaleGesturesAndStagedConfigurations) {
  auto editor = editorOf(white(400, 300));
  ASSERT_TRUE(editor);
  editor->show();
  QImage icon(16, 16, QImage::Format_ARGB32);
  icon.fill(Qt::red);
  editor->setPluginIcons(QSPluginIcons{{QStringLiteral("b.tool"), icon}, {QStringLiteral("a.tool"), icon}});
  EXPECT_EQ(editor->toolbarAssetIDs().value(QStringLiteral("a.tool")), QStringLiteral("plugin-icon-0"));
  EXPECT_EQ(editor->toolbarAssetIDs().value(QStringLiteral("b.tool")), QStringLiteral("plugin-icon-1"));
  ASSERT_TRUE(editor->syncToolbarContext());
  const Json &context = editor->toolbarContext();
  EXPECT_EQ(context.as_object().size(), 11u);
  EXPECT_EQ(*context.find(u"assets"), parsed(R"({"a.tool": "plugin-icon-0", "b.tool": "plugin-icon-1"})"));
  EXPECT_EQ(context.find(u"capabilities")->as_number(), 8);
  editor->onOCR = [](QSImageEditing *) {};
  editor->onScrollCapture = [](QSImageEditing *) {};  // only overlays offer scrolling capture
  editor->syncToolbarContext();
  EXPECT_EQ(editor->toolbarContext().find(u"capabilities")->as_number(), 9);

  // A drawing whose base revision moved on meanwhile adds nothing.
  ASSERT_EQ(editor->activeToolIdentifier(), QStringLiteral("builtin.image.rectangle"));
  ASSERT_TRUE(editor->shapeEvent(QStringLiteral("begin"), QPointF(10, 10)));
  editor->shapeEvent(QStringLiteral("move"), QPointF(40, 40));
  ASSERT_TRUE(editor->applyAnnotation(parsed(R"({"id": "x", "type": "rect", "x": 1, "y": 1, "width": 5, "height": 5})")));
  EXPECT_FALSE(editor->shapeEvent(QStringLiteral("end"), QPointF(50, 50)));
  EXPECT_EQ(annotationCount(*editor), 1u);
  // A fresh drawing gives the command the canvas applies.
  ASSERT_TRUE(editor->shapeEvent(QStringLiteral("begin"), QPointF(10, 10)));
  editor->shapeEvent(QStringLiteral("move"), QPointF(40, 40));
  std::optional<Json> end = editor->shapeEvent(QStringLiteral("end"), QPointF(60, 50));
  ASSERT_TRUE(end);
  ASSERT_TRUE(end->find(u"command") && end->find(u"command")->is_object()) << toText(*end).toStdString();
  EXPECT_TRUE(editor->applyCommand(*end->find(u"command")));
  EXPECT_EQ(annotationCount(*editor), 2u);

  // Staging the same configuration twice keeps its ticket; a refused configuration says why.
  QSError error;
  std::optional<Json> configuration =
      QSCallCore(tool_registry_resolve, parsed(R"({"layout": null, "manifests": []})"), &error);
  ASSERT_TRUE(configuration) << error.message.toStdString();
  std::optional<Json> first = editor->preparedToolConfigurationPublication(*configuration, &error);
  std::optional<Json> second = editor->preparedToolConfigurationPublication(*configuration, &error);
  ASSERT_TRUE(first && second) << error.message.toStdString();
  EXPECT_EQ(*first, *second);
  EXPECT_FALSE(editor->preparedToolConfigurationPublication(Json(JsonArray{}), &error));
  EXPECT_EQ(error.message, QStringLiteral("无法读取截图工具配置。"));
  editor->discardToolConfigurationPublication();
  EXPECT_EQ(editor->configurationTicket(), 0);
  editor->applyToolConfiguration(*configuration);
  EXPECT_EQ(editor->configurationTicket(), 0);
  EXPECT_EQ(editor->activeToolIdentifier().isEmpty(), false);
  editor->cancel();
  EXPECT_FALSE(editor->window());
}

TEST(ImageEditorEffects, PinsAreAcknowledgedByTheirCallback) {
  auto editor = editorOf(white(120, 90));
  ASSERT_TRUE(editor);
  editor->show();
  QByteArray pinned;
  bool accept = false;
  editor->onPinPNGData = [&](const QByteArray &png) {
    pinned = png;
    return accept;
  };
  // A refused pin keeps the editor and its edit, and says so.
  editor->pinImage();
  EXPECT_FALSE(pinned.isEmpty());
  ASSERT_TRUE(editor->window());
  EXPECT_EQ(editor->statusText(), QStringLiteral("贴图未能创建，已保留当前编辑。"));
  EXPECT_TRUE(editor->statusVisible());
  // An accepted one closes it, once.
  int closes = 0;
  editor->onClose = [&] { ++closes; };
  accept = true;
  pinned.clear();
  editor->pinImage();
  EXPECT_EQ(QImage::fromData(pinned, "PNG").size(), QSize(120, 90));
  EXPECT_FALSE(editor->window());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(editor->imageSession(), 0);
}

TEST(ImageEditorEdits, PropertyInputsShowTheCurrentValues) {
  auto editor = editorOf(white(400, 300));
  ASSERT_TRUE(editor);
  int style = editor->styleHandle();
  ASSERT_EQ(editor_style_set(style, 2, 1, 0.6), 1);   // arrow opacity
  ASSERT_EQ(editor_style_set(style, 2, 2, 9), 1);     // arrow stroke
  ASSERT_EQ(editor_style_set(style, 3, 3, 30), 1);    // text font size
  ASSERT_EQ(editor_style_set(style, 4, 4, 2), 1);     // cover shape: mosaic
  ASSERT_EQ(editor_style_set(style, 4, 5, 14), 1);    // mosaic block size
  editor->show();
  ASSERT_TRUE(editor->applyAnnotation(parsed(
      R"({"id": "r", "type": "rect", "x": 100, "y": 100, "width": 100, "height": 80, "color": "#ff0000", "stroke": 7, "opacity": 0.5})")));

  struct Step {
    const char *item;  // toolbar item activated first; none for the state as it is
    QPointF click;     // then a click on the canvas, when not null
    const char *shown;  // "id=text" of every input, by id
  };
  const Step steps[] = {
      {nullptr, {}, "style.opacity=100 style.stroke=4"},
      {"builtin.image.arrow", {}, "style.opacity=60 style.stroke=9"},
      {"builtin.image.text", {}, "style.fontSize=30 style.opacity=100"},
      {"builtin.image.cover", {}, "style.blockSize=14"},
      {"host.select", QPointF(150, 100), "style.opacity=50 style.stroke=7"},
      {"builtin.image.rectangle", {}, "style.opacity=100 style.stroke=4"},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.item ? step.item : "opened");
    if (step.item) editor->activateToolbarItem(QString::fromUtf8(step.item));
    if (!step.click.isNull()) clickImage(editor->canvas(), step.click);
    QCoreApplication::processEvents();
    ASSERT_TRUE(editor->textEdit());
    QStringList ids = editor->textPropertyInputIds();
    ids.sort();
    QStringList shown;
    for (const QString &id : ids) shown << id + QLatin1Char('=') + shownValue(*editor, id);
    EXPECT_EQ(shown.join(QLatin1Char(' ')).toStdString(), step.shown);
  }
  editor->cancel();
}

// One activation of save opens one dialog: while it is up, neither a second activation nor a
// toolbar key opens another; once answered, saving works again.
TEST(ImageEditorEffects, OneSaveDialogAtATime) {
  auto editor = editorOf(white(120, 90));
  ASSERT_TRUE(editor);
  ScriptedPresenter presenter;
  editor->setPresenter(&presenter);
  editor->show();
  editor->activateToolbarItem(QStringLiteral("host.save"));
  editor->activateToolbarItem(QStringLiteral("host.save"));
  editor->handleToolbarEvent(parsed(R"({"type": "key", "key": "Enter"})"));
  EXPECT_EQ(presenter.panels().size(), 1u);
  // The scripted panel answers (cancelled) on a later turn of the loop.
  QCoreApplication::processEvents();
  ASSERT_TRUE(editor->window());
  editor->activateToolbarItem(QStringLiteral("host.save"));
  EXPECT_EQ(presenter.panels().size(), 2u);
  QCoreApplication::processEvents();
}

// The in-place text field of an editor scaled to fit is drawn at the view's scale: its font has
// the size the rendered annotation will have on screen.
TEST(ImageEditorEdits, InPlaceTextFollowsTheViewScale) {
  auto editor = editorOf(white(2400, 1800));
  ASSERT_TRUE(editor);
  editor->show();
  QCoreApplication::processEvents();
  double scale = editor->canvas()->viewScale();
  ASSERT_LT(scale, 0.9);
  editor->activateToolbarItem(QStringLiteral("builtin.image.text"));
  clickImage(editor->canvas(), QPointF(600, 600));
  QCoreApplication::processEvents();
  auto *field = qobject_cast<QSSharedTextInputView *>(editor->canvas()->textView());
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(editor->textEdit());
  double fontSize = editor_style_get(editor->styleHandle(), 3, 3);
  const Json *shown = field->fieldDescription() ? field->fieldDescription()->find(u"fontSize") : nullptr;
  ASSERT_TRUE(shown && shown->is_number());
  EXPECT_NEAR(shown->as_number(), fontSize * scale, 1e-9);
  editor->cancel();
}
