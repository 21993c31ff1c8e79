/*
 * Tests drive the pin controller against a QSShortcutWorld and check the hot key registry,
 * defaults and desktop beeps that it records. Three helpers build input: real encoded PNGs, bare
 * signatures with headers that claim any size but carry no pixels, and one-colour 1-bit images
 * that decode cheaply even at 80 million pixels. The cases cover the feature switch, size limits
 * for both header-only and decodable data, frame placement and zoom, click-through and hiding
 * through the recovery keys, pins made during a capture, clipboard copy, and the clamping of zoom,
 * opacity and frames.
 */
#include "native/capture_tools/QSPinnedImageController.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QWheelEvent>

#include "native/shortcuts/QSShortcutTestSupport.h"
#include "platform/images.h"
#include "platform/keys.h"
#include "platform/screen_geometry.h"
#include "platform/window_levels.h"

using namespace qs::platform;

namespace {

// Fills a real image, so the pinned PNG decodes to exactly w x h pixels.
QByteArray pngOf(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  return *encodePng(image, 1);
}

// A PNG signature and header of any size (no pixels follow).
QByteArray pngHeader(uint32_t w, uint32_t h) {
  // The signature is followed by the IHDR chunk's length, 13, and its type; width and height come
  // next.
  QByteArray b("\x89PNG\r\n\x1a\n", 8);
  const char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  b.append(ihdr, 8);
  // Writes width and then height in big-endian order, most significant byte first, as PNG stores
  // them.
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b.append(static_cast<char>((v >> shift) & 0xff));
  b.append("\x08\x06\x00\x00\x00\x00\x00\x00\x00", 9);
  return b;
}

// A real, decodable PNG of one colour: 1-bit grey rows of set bits, so even 80 million pixels
// take a few megabytes to make and to read.
QByteArray onePlainColourPng(uint32_t w, uint32_t h) {
  // This is the CRC-32 that every PNG chunk carries over its type and data. The table is filled on
  // first use, and table[1] is the entry checked to see whether that fill has happened.
  auto crc = [](const QByteArray &bytes) {
    static uint32_t table[256] = {};
    if (table[1] == 0)
      for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
      }
    uint32_t c = 0xffffffffu;
    for (char b : bytes) c = table[(c ^ static_cast<uint8_t>(b)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
  };
  auto be32 = [](uint32_t v) {
    QByteArray b;
    for (int shift = 24; shift >= 0; shift -= 8) b.append(static_cast<char>((v >> shift) & 0xff));
    return b;
  };
  // Each chunk is laid out as its data length, then the type, the data, and a CRC over the type
  // plus the data.
  auto chunk = [&](const char *type, const QByteArray &data) {
    QByteArray body = QByteArray(type, 4) + data;
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc(body));
  };
  // Each row is one filter byte followed by (w + 7) / 8 bytes of set bits. For w = 32769 that
  // gives 4097 data bytes, or 4098 bytes per row.
  QByteArray row(1 + static_cast<int>((w + 7) / 8), '\xff');
  row[0] = 0;  // no filter
  QByteArray raw;
  // The raw data is reserved up front because it is large: 32768 x 2441 rows of 4097 bytes come to
  // about 10 MB before compression.
  raw.reserve(row.size() * static_cast<qsizetype>(h));
  for (uint32_t y = 0; y < h; ++y) raw.append(row);
  QByteArray ihdr = be32(w) + be32(h) + QByteArray("\x01\x00\x00\x00\x00", 5);  // 1-bit grey
  // qCompress puts a 4-byte length in front of the zlib stream. mid(4) drops that prefix, so the
  // IDAT chunk holds only the zlib stream.
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", qCompress(raw, 9).mid(4)) +
         chunk("IEND", QByteArray());
}

// Members are destroyed in reverse order, so the controller, which holds world.context, goes
// before world.
struct PinTest : ::testing::Test {
  QSShortcutWorld world;
  std::unique_ptr<QSPinnedImageController> pins = std::make_unique<QSPinnedImageController>(world.context);

  // Picks the recovery keys out of all the world's registrations by their "QBPN" signature.
  std::vector<HotKeyRegistration> recoveryKeys() const {
    std::vector<HotKeyRegistration> keys;
    for (const HotKeyRegistration &r : world.hotKeys.registrations())
      if (r.signature == fourCharCode("QBPN")) keys.push_back(r);
    return keys;
  }
};

// When the switch is missing, the controller reads it as enabled and writes true back. A stored
// false keeps a second controller disabled, and that controller refuses pins with code 2.
TEST_F(PinTest, StartsEnabledAndWritesTheSwitch) {
  EXPECT_TRUE(pins->isEnabled());
  EXPECT_EQ(world.defaults.boolValue(QStringLiteral("feature.pin.enabled")), std::optional<bool>(true));
  QSShortcutWorld off;
  off.defaults.set(QStringLiteral("feature.pin.enabled"), Json(false));
  QSPinnedImageController disabled(off.context);
  EXPECT_FALSE(disabled.isEnabled());
  QSError error;
  EXPECT_FALSE(disabled.pinPNGData(pngOf(10, 10), QRectF(0, 0, 10, 10), &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.message, QStringLiteral("贴图已关闭。可在设置的通用页面重新启用。"));
}

// Two headers claim sizes past a limit, one claims a small size but has no pixel data, and two
// inputs are not PNG at all. Every one gets the same code 1 message and produces no pin.
TEST_F(PinTest, RefusesUnreadableAndOversizedImagesFromTheHeader) {
  struct Case {
    QByteArray data;
    const char *why;
  } cases[] = {{pngHeader(32769, 1), "side over 32768"},
               {pngHeader(32768, 2442), "80,019,456 pixels"},
               {pngHeader(100, 100), "header without pixels"},
               {QByteArray("not an image"), "not an image"},
               {QByteArray(), "empty"}};
  for (const Case &c : cases) {
    QSError error;
    EXPECT_FALSE(pins->pinPNGData(c.data, &error)) << c.why;
    EXPECT_EQ(error.domain, kQSPinningDomain) << c.why;
    EXPECT_EQ(error.code, 1) << c.why;
    EXPECT_EQ(error.message, QStringLiteral("无法贴图：图片无法读取，或尺寸过大。")) << c.why;
  }
  EXPECT_EQ(pins->count(), 0u);
}

// Real images at and just past each limit: the largest ones are pinned, one more pixel is not.
TEST_F(PinTest, SizeLimitsHoldForImagesThatDecode) {
  struct Case {
    uint32_t w, h;
    bool accepted;
  } cases[] = {{32768, 2441, true},  {8000, 10000, true},  {1, 32768, true}, {32768, 2442, false},
               {32769, 1, false},    {1, 32769, false},    {8000, 10001, false}};
  for (const Case &c : cases) {
    QByteArray png = onePlainColourPng(c.w, c.h);
    // The generated file's header is checked first, so a refusal cannot come from a malformed test
    // image.
    std::optional<ImageHeader> header = readImageHeader(png);
    ASSERT_TRUE(header);
    ASSERT_EQ(header->width, static_cast<int>(c.w));
    QSError error;
    bool pinned = pins->pinPNGData(png, &error);
    EXPECT_EQ(pinned, c.accepted) << c.w << " x " << c.h;
    if (pinned) {
      ASSERT_EQ(pins->count(), 1u);
      QSPinnedImage *pin = pins->pins().front();
      EXPECT_EQ(pin->image.size(), QSize(static_cast<int>(c.w), static_cast<int>(c.h)));
      // Closing the pin and running the event loop brings the count back to zero before the next
      // case.
      pin->close();
      QCoreApplication::processEvents();
    } else {
      EXPECT_EQ(error.code, 1) << c.w << " x " << c.h;
    }
    EXPECT_EQ(pins->count(), 0u);
  }
  // The same sizes decode when the limits are not in the way, so the refusals above are the
  // limits' and not the data's.
  std::optional<QImage> past = decodeImage(onePlainColourPng(32769, 1), ImageLimits{40000, 100000000});
  ASSERT_TRUE(past);
  // Index 32768 is the 32769th column, past the side limit, and it reads white because every bit
  // is set.
  EXPECT_EQ(past->pixel(32768, 0), qRgb(255, 255, 255));
}

TEST_F(PinTest, FramedPinKeepsItsFrameAndRegistersTheRecoveryKeys) {
  EXPECT_TRUE(recoveryKeys().empty());
  QSError error;
  // The first pin is what registers the recovery keys, as the empty check before this line shows.
  ASSERT_TRUE(pins->pinPNGData(pngOf(200, 150), QRectF(100, 550, 200, 150), &error));
  QSPinnedImage *pin = pins->pins().front();
  EXPECT_EQ(pin->panel->frame(), QRectF(100, 550, 200, 150));
  EXPECT_DOUBLE_EQ(pin->scale, 1);
  EXPECT_TRUE(pin->selected());
  EXPECT_TRUE(pin->tooltip().endsWith(QStringLiteral("缩放 100% · 不透明度 100%")));
  std::vector<HotKeyRegistration> keys = recoveryKeys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].id, 1u);
  EXPECT_EQ(keys[1].id, 2u);
  // One wheel notch zooms by 1.1 around the centre.
  QWheelEvent wheel(QPointF(5, 5), QPointF(105, 105), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(pin->view, &wheel);
  EXPECT_DOUBLE_EQ(pin->scale, 1.1);
  EXPECT_EQ(pin->panel->frame().x(), 90);
  EXPECT_EQ(pin->panel->frame().y(), 542);
  EXPECT_NEAR(pin->panel->frame().width(), 220, 1e-9);
  // Closing the last pin drops the recovery keys.
  pin->close();
  QCoreApplication::processEvents();
  EXPECT_EQ(pins->count(), 0u);
  EXPECT_TRUE(recoveryKeys().empty());
}

// Without a frame, each new pin sits 20 right of the last one with y smaller by 20. After eight
// steps the ninth pin lands back on the first pin's frame.
TEST_F(PinTest, UnframedPinsStepTwentyPointsModuloEight) {
  std::vector<QRectF> frames;
  for (int i = 0; i < 9; ++i) {
    QSError error;
    ASSERT_TRUE(pins->pinPNGData(pngOf(100, 80), &error));
    frames.push_back(pins->pins().back()->panel->frame());
  }
  EXPECT_EQ(frames[1].x() - frames[0].x(), 20);
  EXPECT_EQ(frames[1].y() - frames[0].y(), -20);
  EXPECT_EQ(frames[8], frames[0]);
}

TEST_F(PinTest, ClickThroughAndHidingFollowTheRecoveryKeys) {
  QSError error;
  ASSERT_TRUE(pins->pinPNGData(pngOf(50, 50), QRectF(10, 10, 50, 50), &error));
  ASSERT_TRUE(pins->pinPNGData(pngOf(50, 50), QRectF(200, 10, 50, 50), &error));
  QSPinnedImage *first = pins->pins()[0];
  QSPinnedImage *second = pins->pins()[1];
  ASSERT_TRUE(second->selected());
  second->applyAction(QStringLiteral("clickThroughToggle"));
  EXPECT_TRUE(second->clickThrough);
  EXPECT_TRUE(second->panel->ignoresMouseEvents());
  // Another pin cannot be selected while one is click-through; a click-through pin refuses close.
  pins->selectPin(first, true);
  EXPECT_FALSE(first->selected());
  second->close();
  EXPECT_EQ(pins->count(), 2u);
  // The recovery key (id 2) releases it.
  EXPECT_EQ(pins->handleRecoveryEvent(fourCharCode("QBPN"), 2), kHotKeyNoError);
  EXPECT_FALSE(second->clickThrough);
  EXPECT_FALSE(second->panel->ignoresMouseEvents());
  // Id 3 is not one of the recovery keys, so the event is reported as not handled.
  EXPECT_EQ(pins->handleRecoveryEvent(fourCharCode("QBPN"), 3), kHotKeyNotHandled);
  // Hiding the selected pin, then restoring everything.
  pins->toggleVisibility();
  EXPECT_TRUE(second->userHidden);
  EXPECT_FALSE(second->panel->isVisible());
  // A hidden pin's window also drops out of the numbers the controller reports as visible.
  EXPECT_FALSE(pins->visibleWindowNumbers().contains(windowNumber(second->panel)));
  pins->restoreHiddenPins();
  EXPECT_FALSE(second->userHidden);
  EXPECT_TRUE(second->panel->isVisible());
}

TEST_F(PinTest, AnUnavailableVisibilityKeyRestoresHiddenPinsAndBeeps) {
  QSError error;
  ASSERT_TRUE(pins->pinPNGData(pngOf(50, 50), QRectF(10, 10, 50, 50), &error));
  pins->toggleVisibility();
  ASSERT_TRUE(pins->pins()[0]->userHidden);
  // Another client holds the visibility combination: the key goes, the hidden pin comes back,
  // and the text says why.
  world.hotKeys.reserve(keys::kH, keys::hotKeyBitsFromFlags(keys::kShiftFlag | keys::kCommandFlag));
  pins->shortcutsChanged();
  EXPECT_FALSE(pins->pins()[0]->userHidden);
  EXPECT_EQ(pins->shortcutRegistrationError(), QStringLiteral("贴图隐藏快捷键不可用，请重新设置。"));
  // With no pin selected after the key has become unavailable, toggling visibility adds exactly
  // one beep.
  int beeps = world.desktop.beeps();
  pins->selectPin(nullptr, false);
  pins->toggleVisibility();
  EXPECT_EQ(world.desktop.beeps(), beeps + 1);
}

TEST_F(PinTest, PinsMadeDuringACaptureWaitForItsEnd) {
  pins->setCaptureActive(true);
  QSError error;
  ASSERT_TRUE(pins->pinPNGData(pngOf(40, 40), QRectF(10, 10, 40, 40), &error));
  QSPinnedImage *pin = pins->pins()[0];
  EXPECT_TRUE(pin->pendingSelection);
  EXPECT_FALSE(pin->panel->isVisible());
  EXPECT_FALSE(pin->selected());
  // Ending the capture shows the waiting pin, selects it and clears pendingSelection.
  pins->setCaptureActive(false);
  EXPECT_FALSE(pin->pendingSelection);
  EXPECT_TRUE(pin->panel->isVisible());
  EXPECT_TRUE(pin->selected());
}

TEST_F(PinTest, CopyPutsThePngOnTheClipboardAndDisablingClosesEverything) {
  QSError error;
  QByteArray png = pngOf(30, 20);
  ASSERT_TRUE(pins->pinPNGData(png, QRectF(10, 10, 30, 20), &error));
  QSPinnedImage *pin = pins->pins()[0];
  ASSERT_TRUE(pin->copyToPasteboard(QGuiApplication::clipboard()));
  // The clipboard holds the very PNG bytes that were pinned.
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), png);
  pin->applyAction(QStringLiteral("clickThroughToggle"));
  // Disabling still closes a pin that is click-through, drops the recovery keys and writes false
  // to the switch.
  pins->setEnabled(false);
  EXPECT_EQ(pins->count(), 0u);
  EXPECT_TRUE(recoveryKeys().empty());
  EXPECT_EQ(world.defaults.boolValue(QStringLiteral("feature.pin.enabled")), std::optional<bool>(false));
  EXPECT_FALSE(pins->pinPNGData(png, QRectF(10, 10, 30, 20), &error));
  EXPECT_EQ(error.code, 2);
}

TEST_F(PinTest, ZoomOpacityAndResetStayInTheirLimits) {
  QSError error;
  ASSERT_TRUE(pins->pinPNGData(pngOf(100, 100), QRectF(300, 300, 100, 100), &error));
  QSPinnedImage *pin = pins->pins()[0];
  // Twelve opacity steps stop at 0.1 rather than going lower, and reset() then returns both
  // opacity and scale to 1.
  for (int i = 0; i < 12; ++i) pin->applyAction(QStringLiteral("opacityDown"));
  EXPECT_DOUBLE_EQ(pin->opacity(), 0.1);
  pin->applyAction(QStringLiteral("zoomIn"));
  EXPECT_DOUBLE_EQ(pin->scale, 1.1);
  pin->reset();
  EXPECT_DOUBLE_EQ(pin->opacity(), 1.0);
  EXPECT_DOUBLE_EQ(pin->scale, 1.0);
  // The frame is moved in from x -50.5 to 0, and y 10.7 becomes 10, while the 100 x 100 size is
  // kept inside the 1280 x 800 bounds.
  EXPECT_EQ(QSPinConstrainFrame(QRectF(-50.5, 10.7, 100, 100), QRectF(0, 0, 1280, 800)), QRectF(0, 10, 100, 100));
}

}  // namespace
