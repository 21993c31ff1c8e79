// The renderer: masks above everything, pixelation on an aligned grid, text heights, colours.
#include <QPainter>
#include <gtest/gtest.h>

#include "native/capture/QSAnnotationRenderer.h"

using namespace qs::platform;

namespace {

// The fixtures are known to be well-formed: the parse result is dereferenced without a check.
Json parse(const char *text) { return *parseJson(QString::fromUtf8(text)); }

// Renders onto a transparent premultiplied target with no pending annotation. The default empty
// excluded rectangle lets masks cover their whole area.
QImage render(const QImage &image, const Json &document, const QRectF &excluded = QRectF()) {
  QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  QSDrawImage(p, image, document, nullptr, excluded);
  return out;
}

// Draws columns two pixels wide, alternating black and white: x 0–1 black, 2–3 white, and so on.
// Any 16-pixel block therefore averages 8 black and 8 white columns into a neutral grey.
QImage stripes(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, (x / 2) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  return image;
}

}  // namespace

TEST(QSAnnotationRenderer, ColoursReadTheirTextAndOpacity) {
  EXPECT_EQ(QSAnnotationColor(parse(R"({"opacity": 1})")).rgb(), qRgb(0xef, 0x44, 0x44));
  EXPECT_NEAR(QSAnnotationColor(parse(R"({"color": "#00ff00", "opacity": 0.5})")).alphaF(), 0.5, 0.001);
  // Five hex digits are malformed, so the colour falls back to black; so does a non-hex value.
  EXPECT_EQ(QSAnnotationColor(parse(R"({"color": "#00ff0", "opacity": 1})")).rgb(), qRgb(0, 0, 0));
  EXPECT_EQ(QSAnnotationColor(parse(R"({"color": "#zzzzzz", "opacity": 1})")).rgb(), qRgb(0, 0, 0));
}

TEST(QSAnnotationRenderer, MasksLieAboveLaterAnnotationsAndMosaicsPixelateThem) {
  QImage white(64, 64, QImage::Format_RGB32);
  white.fill(Qt::white);
  // A redaction listed first still covers an arrow listed after it.
  Json document = parse(R"({"width": 64, "height": 64, "annotations": [
      {"id": "r", "type": "redact", "x": 0, "y": 0, "width": 32, "height": 64, "color": "#0000ff", "opacity": 1},
      {"id": "a", "type": "rect", "x": 4, "y": 4, "width": 56, "height": 56, "stroke": 8, "color": "#ff0000", "opacity": 1},
      {"id": "m", "type": "mosaic", "x": 32, "y": 0, "width": 32, "height": 64, "blockSize": 16},
      {"id": "p", "type": "pencil", "x": 0, "y": 0, "width": 64, "height": 64}]})");
  QImage out = render(white, document);
  // The rectangle's 8-pixel stroke is centred on x 4, so it spans x 0–8. The redaction spans x
  // 0–32 and is drawn after it, so blue wins.
  EXPECT_EQ(out.pixel(4, 30), qRgb(0, 0, 255));  // under the redaction, on the rectangle's edge
  // In the mosaic each 16-pixel block has one colour, and the rectangle's edge tints it.
  for (int y = 48; y < 64; ++y)
    for (int x = 48; x < 64; ++x) EXPECT_EQ(out.pixel(x, y), out.pixel(48, 48));
  // The block x 48–64 holds the rectangle's right edge, stroke 56–64: half its columns are red on
  // white. That averages to more red than green, and to green well below white.
  QColor block = QColor::fromRgb(out.pixel(48, 48));
  EXPECT_GT(block.red(), block.green());
  EXPECT_LT(block.green(), 250);
}

TEST(QSAnnotationRenderer, OverlappingMosaicsShareBlocksAndEllipseRedactionsAreOval) {
  QImage image = stripes(96, 96);
  Json document = parse(R"({"width": 96, "height": 96, "annotations": [
      {"type": "mosaic", "x": 8, "y": 8, "width": 40, "height": 40, "blockSize": 16, "shape": "ellipse"},
      {"type": "mosaic", "x": 24, "y": 24, "width": 60, "height": 60, "blockSize": 16},
      {"type": "redact", "shape": "ellipse", "x": 0, "y": 64, "width": 32, "height": 32, "color": "#00ff00", "opacity": 1}]})");
  QImage out = render(image, document);
  // Blocks are aligned to multiples of 16 across both mosaics; a rectangular mosaic even
  // with "shape": "ellipse".
  EXPECT_EQ(out.pixel(8, 8), out.pixel(15, 15));
  EXPECT_EQ(out.pixel(32, 32), out.pixel(47, 47));
  // A block over the stripes averages to grey, so red equals green.
  EXPECT_EQ(QColor::fromRgb(out.pixel(40, 40)).red(), QColor::fromRgb(out.pixel(40, 40)).green());
  // (16, 80) is the centre of the oval spanning 0–32 by 64–96.
  EXPECT_EQ(out.pixel(16, 80), qRgb(0, 255, 0));   // inside the oval
  // (1, 65) is outside the oval, so the black stripe shows there.
  EXPECT_NE(out.pixel(1, 65), qRgb(0, 255, 0));    // its corner stays
}

TEST(QSAnnotationRenderer, PixelationRefusesTooManyBlocks) {
  auto nothing = [](QPainter &) {};
  QRectF grid;
  // Block size 4 gives 32768 / 4 = 8192 blocks a side. At height 2492 there are 623 rows: 8192 ×
  // 623 = 5,103,616 blocks, over the limit. At height 2488 there are 622 rows: 5,095,424 blocks,
  // allowed.
  EXPECT_TRUE(QSPixelatedRegion(nothing, &grid, QRectF(0, 0, 32768, 2492), 4).isNull());
  QImage ok = QSPixelatedRegion(nothing, &grid, QRectF(0, 0, 32768, 2488), 4);
  EXPECT_EQ(ok.size(), QSize(8192, 622));
  // Block sizes 3 and 49 fall just outside 4 to 48.
  EXPECT_TRUE(QSPixelatedRegion(nothing, &grid, QRectF(0, 0, 10, 10), 3).isNull());
  EXPECT_TRUE(QSPixelatedRegion(nothing, &grid, QRectF(0, 0, 10, 10), 49).isNull());
  EXPECT_FALSE(QSPixelatedRegion(nothing, &grid, QRectF(5, 5, 10, 10), 4).isNull());
  // The region 5–15 snaps outward to multiples of 4: from 4 to 16.
  EXPECT_EQ(grid, QRectF(4, 4, 12, 12));
  // A refused mosaic is a black box.
  QImage white(64, 64, QImage::Format_RGB32);
  white.fill(Qt::white);
  QImage out = render(white, parse(R"({"width": 64, "height": 64, "annotations": [
      {"type": "mosaic", "x": 0, "y": 0, "width": 20, "height": 20, "blockSize": 100}]})"));
  // Block size 100 is refused, so the mosaic becomes a black box over white.
  EXPECT_EQ(out.pixel(10, 10), qRgb(0, 0, 0));
}

TEST(QSAnnotationRenderer, TextHeightsFollowTheLinesAndTheFontSize) {
  double one = QSTextHeight(parse(R"({"type": "text", "text": "Hello", "fontSize": 20, "width": 400})"));
  double trailing = QSTextHeight(parse(R"({"type": "text", "text": "Hello\n", "fontSize": 20, "width": 400})"));
  double wrapped = QSTextHeight(parse(R"({"type": "text", "text": "Hello there friend", "fontSize": 20, "width": 30})"));
  // The floor is 1.25 × 20 = 25 pixels.
  EXPECT_GE(one, 25);
  EXPECT_EQ(one, std::ceil(one));
  EXPECT_GT(trailing, one);
  EXPECT_GT(wrapped, one);
  // With no text and a width of 10, the 40-pixel font still needs 1.25 × 40 = 50.
  EXPECT_GE(QSTextHeight(parse(R"({"type": "text", "fontSize": 40, "width": 10})")), 50);
}

TEST(QSAnnotationRenderer, ExcludedRectanglesKeepMasksOff) {
  QImage white(32, 32, QImage::Format_RGB32);
  white.fill(Qt::white);
  Json document = parse(R"({"width": 32, "height": 32, "annotations": [
      {"type": "redact", "x": 0, "y": 0, "width": 32, "height": 32, "color": "#000000", "opacity": 1}]})");
  QImage out = render(white, document, QRectF(0, 0, 16, 32));
  // The left half lies inside the excluded rectangle, so the redaction is not drawn there.
  EXPECT_EQ(out.pixel(4, 4), qRgb(255, 255, 255));
  EXPECT_EQ(out.pixel(20, 4), qRgb(0, 0, 0));
}

TEST(QSAnnotationRenderer, RedrawsShowWhatChangedUnderAMosaic) {
  // Renders reuse pixelated scenes and text layouts; every change that shows under a mosaic
  // must still reach it: an annotation's colour, a pending annotation, the picture, the text.
  QImage white(64, 64, QImage::Format_RGB32);
  white.fill(Qt::white);
  auto document = [](const char *colour, const char *text) {
    return parse(QStringLiteral(R"({"width": 64, "height": 64, "annotations": [
        {"type": "rect", "x": 4, "y": 4, "width": 56, "height": 56, "stroke": 8, "color": "%1", "opacity": 1},
        {"type": "text", "x": 34, "y": 2, "width": 28, "height": 14, "text": "%2", "fontSize": 12, "color": "#000000", "opacity": 1},
        {"type": "mosaic", "x": 32, "y": 0, "width": 32, "height": 64, "blockSize": 16}]})")
                     .arg(QLatin1String(colour), QLatin1String(text))
                     .toUtf8()
                     .constData());
  };
  auto block = [](const QImage &out, int x, int y) { return QColor::fromRgb(out.pixel(x, y)); };
  QImage red = render(white, document("#ff0000", ""));
  QImage blue = render(white, document("#0000ff", ""));
  EXPECT_GT(block(red, 48, 48).red(), block(red, 48, 48).blue());
  EXPECT_GT(block(blue, 48, 48).blue(), block(blue, 48, 48).red());
  // Repeating identical inputs must give an identical image when cached data is reused.
  EXPECT_EQ(render(white, document("#ff0000", "")), red);

  QImage black(64, 64, QImage::Format_RGB32);
  black.fill(Qt::black);
  // The block x 32–48, y 16–32 touches neither the rectangle nor the text. It therefore shows only
  // the picture: black instead of white.
  EXPECT_NE(block(render(black, document("#ff0000", "")), 40, 24), block(red, 40, 24));

  // The text spans x 34–62, y 2–16, inside block x 32–48, y 0–16. Adding glyphs there changes that
  // block's average.
  EXPECT_NE(block(render(white, document("#ff0000", "WWWW WWWW")), 40, 8), block(red, 40, 8));

  // The pending rectangle lies wholly in block x 32–48, y 16–32. Its green strokes lower the red
  // of what was a white block.
  Json pending = parse(R"({"type": "rect", "x": 36, "y": 20, "width": 8, "height": 8, "stroke": 8, "color": "#00ff00", "opacity": 1})");
  QImage out(64, 64, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  QSDrawImage(p, white, document("#ff0000", ""), &pending, QRectF());
  p.end();
  EXPECT_LT(block(out, 40, 24).red(), block(red, 40, 24).red());  // greener: less red and blue
}
