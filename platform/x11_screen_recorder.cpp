#include "platform/x11_screen_recorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/audio_timeline.h"
#include "platform/media/recording_writer.h"
#include "platform/x11_pixels.h"

namespace qs::platform {

namespace {

std::mutex statsMutex;
RecordingStreamStats lastStats;

Error streamError(const QString &text, int code = 1) { return Error{kScreenStreamErrorDomain, code, text}; }

// Posts fn to the main thread's event loop.
void onMain(std::function<void()> fn) {
  if (QCoreApplication *app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// One image read from the server, 32 bits per pixel (B, G, R, X).
struct Frame {
  std::vector<uint8_t> owned;  // a plain read's copy
  uint8_t *data = nullptr;      // the pixels: owned, or the shared-memory segment
  int width = 0, height = 0;
};

int64_t monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sound read from the server, with the monotonic time its first sample was captured at.
struct SoundBlock {
  int64_t capturedNs = 0;
  std::vector<float> samples;  // interleaved stereo
};

// Reads system audio on a thread of its own into blocks the frame loop drains.
class PulseInput {
 public:
  bool open(const QString &streamName, QString *error) {
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = 48000 * 2 * 4 / 50;  // 20 ms
    int code = 0;
    QByteArray name = streamName.toUtf8();
    simple_ = pa_simple_new(nullptr, "Quobi Snap", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", name.constData(), &format,
                            nullptr, &attr, &code);
    if (!simple_) {
      if (error) *error = QString::fromUtf8(pa_strerror(code));
      return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
  }
  ~PulseInput() { close(); }
  void close() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (simple_) pa_simple_free(simple_);
    simple_ = nullptr;
  }
  // Takes what has arrived; an error once the server went away.
  bool take(std::vector<SoundBlock> *out, QString *error) {
    std::lock_guard lock(mutex_);
    out->swap(blocks_);
    blocks_.clear();
    if (failed_ && error) *error = failure_;
    return !failed_;
  }

 private:
  void run() {
    constexpr int kFrames = 960;
    while (!stop_) {
      SoundBlock block;
      block.samples.resize(kFrames * 2);
      int code = 0;
      if (pa_simple_read(simple_, block.samples.data(), block.samples.size() * sizeof(float), &code) < 0) {
        std::lock_guard lock(mutex_);
        failed_ = true;
        failure_ = QString::fromUtf8(pa_strerror(code));
        return;
      }
      // The server's latency of the stream is how long ago the next sample to read was
      // captured: the source's own delay plus what waits in the buffer. This block ends there.
      const int64_t now = monotonicNanoseconds();
      pa_usec_t latency = pa_simple_get_latency(simple_, &code);
      if (latency == static_cast<pa_usec_t>(-1)) latency = 0;
      block.capturedNs = now - static_cast<int64_t>(latency) * 1000 - int64_t{kFrames} * 1000000000 / 48000;
      std::lock_guard lock(mutex_);
      blocks_.push_back(std::move(block));
    }
  }
  pa_simple *simple_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<SoundBlock> blocks_;
  bool failed_ = false;
  QString failure_;
};

bool soundServerPresent() {
  if (!qEnvironmentVariableIsEmpty("PULSE_SERVER")) return true;
  QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/pulse/native"));
}

class X11Stream final : public RecordingStream, public std::enable_shared_from_this<X11Stream> {
 public:
  X11Stream(RecordingFilter filter, RecordingSettings settings, QString audio)
      : filter_(std::move(filter)), settings_(std::move(settings)), audio_(std::move(audio)) {}

  ~X11Stream() override {
    {
      std::lock_guard lock(mutex_);
      stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool addOutput(const QString &path, Error *error) override {
    QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir() || !folder.isWritable()) {
      if (error) *error = streamError(QStringLiteral("无法写入录屏文件：%1").arg(path));
      return false;
    }
    output_ = path;
    return true;
  }

  void start(Completion done) override {
    if (thread_.joinable()) return post([done] { done(streamError(QStringLiteral("录屏已经开始。"))); });
    startDone_ = std::move(done);
    thread_ = std::thread([this] { run(); });
  }

  void stop(Completion done) override {
    bool already;
    {
      std::lock_guard lock(mutex_);
      stopRequested_ = true;
      already = inputsClosed_ || !thread_.joinable();
      if (!already) stopDone_.push_back(std::move(done));
    }
    wake_.notify_all();
    if (already) post([done] {
      if (done) done(std::nullopt);
    });
  }

 private:
  // Runs fn on the main thread while this stream is still alive.
  void post(std::function<void()> fn) {
    std::weak_ptr<X11Stream> weak = weak_from_this();
    onMain([weak, fn = std::move(fn)] {
      if (weak.lock()) fn();
    });
  }
  void postOutputStarted() {
    post([this] {
      if (onOutputStarted) onOutputStarted();
    });
  }
  void postOutputFailed(const QString &why) {
    Error e = streamError(QStringLiteral("录屏文件写入失败：%1").arg(why));
    post([this, e] {
      if (onOutputFailed) onOutputFailed(e);
    });
  }

  bool stopRequested() {
    std::lock_guard lock(mutex_);
    return stopRequested_;
  }

  // The region in root pixels, or nothing for a window.
  QRect rootPixels() const {
    QRectF points = settings_.sourceRect.isEmpty() ? QRectF(QPointF(), filter_.displayRoot.size()) : settings_.sourceRect;
    double s = filter_.scale > 0 ? filter_.scale : 1;
    return QRect(static_cast<int>(std::lround(filter_.displayRoot.x() + points.x() * s)),
                 static_cast<int>(std::lround(filter_.displayRoot.y() + points.y() * s)),
                 static_cast<int>(std::lround(points.width() * s)), static_cast<int>(std::lround(points.height() * s)));
  }

  enum class Grab { Ok, Gone, Failed };

  // A window's outer frame on the root, decorations included, as the picker highlighted it:
  // the client's place and size, widened by the frame extents its manager announces.
  std::optional<QRect> windowFrame(xcb_window_t window) {
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    xcb_translate_coordinates_reply_t *t =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, screen_->root, 0, 0), nullptr);
    std::optional<QRect> frame;
    if (g && t) frame = QRect(t->dst_x, t->dst_y, g->width, g->height);
    std::free(g);
    std::free(t);
    if (!frame || !frameExtents_) return frame;
    xcb_get_property_reply_t *p =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, frameExtents_, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (p && p->format == 32 && xcb_get_property_value_length(p) == 16) {
      const auto *e = static_cast<const uint32_t *>(xcb_get_property_value(p));
      frame->adjust(-static_cast<int>(e[0]), -static_cast<int>(e[2]), static_cast<int>(e[1]), static_cast<int>(e[3]));
    }
    std::free(p);
    return frame;
  }

  Grab grab(Frame *frame, QString *why) {
    const xcb_drawable_t drawable = screen_->root;
    const QRect screen(0, 0, screen_->width_in_pixels, screen_->height_in_pixels);
    QRect px;
    if (filter_.windowId) {
      // The window is read from the root within its frame: what the screen shows of it.
      const auto window = static_cast<xcb_window_t>(*filter_.windowId);
      xcb_get_window_attributes_reply_t *attributes =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
      bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      if (!viewable) return Grab::Gone;
      std::optional<QRect> outer = windowFrame(window);
      if (!outer) return Grab::Gone;
      px = outer->intersected(screen);
      if (px.isEmpty()) {
        *why = QStringLiteral("录制的窗口不在屏幕上。");
        return Grab::Failed;
      }
    } else {
      px = rootPixels().intersected(screen);
      if (px.isEmpty()) {
        *why = QStringLiteral("录制区域不在屏幕上。");
        return Grab::Failed;
      }
    }
    // The pointer is asked for with the picture: one round trip for both, and the pointer of
    // the moment the picture was read.
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursor;
    if (settings_.showsCursor && xfixes_) cursor = xcb_xfixes_get_cursor_image(c_);
    auto forgetCursor = [&] {
      if (cursor) xcb_discard_reply(c_, cursor->sequence);
    };
    if (shmGrab(px, frame)) {
      makeOpaque(frame->data, frame->width, frame->height, static_cast<size_t>(frame->width) * 4);
      if (cursor) drawCursor(frame, px.topLeft(), *cursor);
      return Grab::Ok;
    }
    xcb_generic_error_t *e = nullptr;
    xcb_get_image_reply_t *r = xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(px.x()), static_cast<int16_t>(px.y()),
                      static_cast<uint16_t>(px.width()), static_cast<uint16_t>(px.height()), ~0u),
        &e);
    if (!r) {
      forgetCursor();
      *why = QStringLiteral("X 服务器拒绝读取屏幕（错误 %1）。").arg(e ? e->error_code : 0);
      std::free(e);
      return Grab::Failed;
    }
    size_t bytes = static_cast<size_t>(px.width()) * px.height() * 4;
    if (static_cast<size_t>(xcb_get_image_data_length(r)) < bytes) {
      forgetCursor();
      std::free(r);
      *why = QStringLiteral("X 服务器返回的画面不完整。");
      return Grab::Failed;
    }
    frame->owned.assign(xcb_get_image_data(r), xcb_get_image_data(r) + bytes);
    frame->data = frame->owned.data();
    frame->width = px.width();
    frame->height = px.height();
    std::free(r);
    makeOpaque(frame->data, frame->width, frame->height, static_cast<size_t>(frame->width) * 4);
    if (cursor) drawCursor(frame, px.topLeft(), *cursor);
    return Grab::Ok;
  }

  // Reads the root rectangle through a shared-memory segment (no copy through the socket);
  // false when the server offers no shared memory, and the plain read is used.
  bool shmGrab(const QRect &px, Frame *frame) {
    if (!shmUsable_) return false;
    size_t bytes = static_cast<size_t>(px.width()) * px.height() * 4;
    if (bytes > shmSize_) {
      releaseShm();
      int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      if (id < 0) return shmUsable_ = false;
      void *address = shmat(id, nullptr, 0);
      if (address == reinterpret_cast<void *>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return shmUsable_ = false;
      }
      segment_ = xcb_generate_id(c_);
      xcb_generic_error_t *attachError = xcb_request_check(c_, xcb_shm_attach_checked(c_, segment_, static_cast<uint32_t>(id), 0));
      // Once both sides are attached the segment is freed with its last user.
      shmctl(id, IPC_RMID, nullptr);
      if (attachError) {
        std::free(attachError);
        shmdt(address);
        return shmUsable_ = false;
      }
      shmAddress_ = static_cast<uint8_t *>(address);
      shmSize_ = bytes;
    }
    xcb_shm_get_image_reply_t *r = xcb_shm_get_image_reply(
        c_,
        xcb_shm_get_image(c_, screen_->root, static_cast<int16_t>(px.x()), static_cast<int16_t>(px.y()),
                          static_cast<uint16_t>(px.width()), static_cast<uint16_t>(px.height()), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        nullptr);
    if (!r) return false;
    std::free(r);
    // The segment is read in place: it changes only with the next successful read.
    frame->data = shmAddress_;
    frame->width = px.width();
    frame->height = px.height();
    return true;
  }

  void releaseShm() {
    if (!shmAddress_) return;
    if (c_) xcb_shm_detach(c_, segment_);
    shmdt(shmAddress_);
    shmAddress_ = nullptr;
    shmSize_ = 0;
  }

  // Blends the pointer's image (premultiplied ARGB) in at its place.
  void drawCursor(Frame *frame, QPoint origin, xcb_xfixes_get_cursor_image_cookie_t request) {
    xcb_xfixes_get_cursor_image_reply_t *cursor = xcb_xfixes_get_cursor_image_reply(c_, request, nullptr);
    if (!cursor) return;
    const uint32_t *image = xcb_xfixes_get_cursor_image_cursor_image(cursor);
    int left = cursor->x - cursor->xhot - origin.x(), top = cursor->y - cursor->yhot - origin.y();
    for (int y = 0; y < cursor->height; ++y) {
      int fy = top + y;
      if (fy < 0 || fy >= frame->height) continue;
      for (int x = 0; x < cursor->width; ++x) {
        int fx = left + x;
        if (fx < 0 || fx >= frame->width) continue;
        uint32_t p = image[y * cursor->width + x];
        uint32_t a = p >> 24;
        if (!a) continue;
        uint8_t *d = frame->data + (static_cast<size_t>(fy) * frame->width + fx) * 4;
        for (int k = 0; k < 3; ++k) {
          uint32_t s = (p >> (8 * k)) & 0xff;
          d[k] = static_cast<uint8_t>(std::min<uint32_t>(255, s + d[k] * (255 - a) / 255));
        }
      }
    }
    std::free(cursor);
  }

  void run() {
    RecordingStreamStats stats;
    QString why;
    c_ = xcb_connect(nullptr, nullptr);
    std::optional<Error> startError;
    std::unique_ptr<PulseInput> pulse;
    Frame frame;
    if (xcb_connection_has_error(c_)) {
      startError = streamError(QStringLiteral("无法连接显示服务器。"));
    } else {
      screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
      if (screen_->root_depth != 24 && screen_->root_depth != 32) {
        startError = streamError(QStringLiteral("屏幕的颜色深度不是 24 或 32 位，无法录制。"));
      } else {
        xcb_xfixes_query_version_reply_t *v =
            xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr);
        xfixes_ = v != nullptr;
        std::free(v);
        xcb_shm_query_version_reply_t *shm = xcb_shm_query_version_reply(c_, xcb_shm_query_version(c_), nullptr);
        shmUsable_ = shm != nullptr;
        std::free(shm);
        xcb_intern_atom_reply_t *extents = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 1, static_cast<uint16_t>(std::strlen("_NET_FRAME_EXTENTS")), "_NET_FRAME_EXTENTS"), nullptr);
        frameExtents_ = extents ? extents->atom : 0;
        std::free(extents);
        Grab first = grab(&frame, &why);
        if (first == Grab::Gone)
          startError = streamError(QStringLiteral("要录制的窗口已经关闭。"));
        else if (first == Grab::Failed)
          startError = streamError(why);
      }
    }
    if (!startError && settings_.capturesAudio && audio_ == QStringLiteral("pulse")) {
      pulse = std::make_unique<PulseInput>();
      QString soundWhy;
      if (!pulse->open(settings_.streamName, &soundWhy))
        startError = streamError(QStringLiteral("无法读取系统声音：%1").arg(soundWhy));
    }
    if (startError) {
      pulse.reset();
      closeInputs();
      post([this, e = *startError] {
        if (auto done = std::exchange(startDone_, nullptr)) done(e);
      });
      finishStopRequests();
      return;
    }
    // The encoder is set up before the start is reported: the recording's first second is not
    // spent opening it.
    const int fps = std::max(1, static_cast<int>(std::lround(settings_.framesPerSecond)));
    media::RecordingWriter writer;
    std::string encoderWhy;
    bool writing = writer.open(output_.toStdString(), settings_.width, settings_.height, fps,
                               settings_.capturesAudio && audio_ != QStringLiteral("none"), &encoderWhy);
    post([this] {
      if (auto done = std::exchange(startDone_, nullptr)) done(std::nullopt);
    });
    if (!writing) postOutputFailed(QString::fromStdString(encoderWhy));
    bool announced = false;
    std::optional<Error> ended;  // the source ended the stream
    int64_t audioWritten = 0;
    std::vector<float> samples;
    std::vector<SoundBlock> blocks;
    // Frame k is read at due(k), and the file's zero is due(0): sound is placed by the time it
    // was captured on the same clock (the tone, made here, by its count).
    if (pulse) pulse->take(&blocks, nullptr);  // what came while the encoder opened is older than the file
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t t0Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count();
    auto due = [&](int64_t k) { return t0 + std::chrono::nanoseconds(k * 1000000000LL / fps); };
    media::AudioTimeline timeline(48000);
    auto placeSound = [&](int64_t endNs) {
      samples.clear();
      for (const SoundBlock &b : blocks) {
        if (b.capturedNs >= endNs) break;
        const double position = static_cast<double>(b.capturedNs - t0Ns) * 48000.0 / 1e9;
        timeline.place(b.samples.data(), static_cast<int>(b.samples.size() / 2), position, &samples);
      }
    };
    for (int64_t k = 0;; ++k) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, due(k), [this] { return stopRequested_; });
        if (stopRequested_) break;
      }
      // A frame read more than a period late, or one the encoder has no room for yet, repeats
      // the last one instead (the first frame is the one read at the start).
      // The first frame is read now as well: the one read at the start is older by the time the
      // encoder took to open.
      bool fresh = k == 0 || (std::chrono::steady_clock::now() <= due(k + 1) && (!writing || writer.readyForVideo()));
      if (fresh) {
        Grab g = grab(&frame, &why);
        if (g == Grab::Gone) {
          ended = streamError(QStringLiteral("录制的窗口已关闭。"), kStreamStoppedBySourceCode);
          break;
        }
        if (g == Grab::Failed) {
          ended = streamError(QStringLiteral("读取屏幕失败：%1").arg(why));
          break;
        }
      }
      if (!fresh) ++stats.dropped;
      if (writing) {
        bool written = fresh ? writer.writeVideo(frame.data, frame.width * 4, frame.width, frame.height, k, &encoderWhy)
                             : writer.repeatVideo(k, &encoderWhy);
        if (!written) {
          writing = false;
          writer.abandon();
          postOutputFailed(QString::fromStdString(encoderWhy));
        } else {
          ++stats.frames;
          if (!announced && writer.fileCreated()) {
            announced = true;
            postOutputStarted();
          }
        }
      }
      // System audio up to the end of this frame.
      if (settings_.capturesAudio && writing) {
        int64_t target = (k + 1) * 48000 / fps;
        if (audio_ == QStringLiteral("tone")) {
          samples.resize(static_cast<size_t>(target - audioWritten) * 2);
          for (int64_t i = audioWritten; i < target; ++i) {
            float v = static_cast<float>(0.2 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0));
            samples[static_cast<size_t>(i - audioWritten) * 2] = v;
            samples[static_cast<size_t>(i - audioWritten) * 2 + 1] = v;
          }
        } else if (pulse) {
          QString soundWhy;
          if (!pulse->take(&blocks, &soundWhy)) {
            ended = streamError(QStringLiteral("系统声音来源已断开：%1").arg(soundWhy));
            break;
          }
          placeSound(INT64_MAX);
        } else {
          samples.clear();
        }
        int count = static_cast<int>(samples.size() / 2);
        if (count && !writer.writeAudio(samples.data(), count, &encoderWhy)) {
          writing = false;
          writer.abandon();
          postOutputFailed(QString::fromStdString(encoderWhy));
        }
        audioWritten += count;
      }
    }
    {
      // Before any callback of the end: whoever sees the output finish reads the final counts.
      std::lock_guard lock(statsMutex);
      lastStats = stats;
    }
    if (pulse && writing) {
      // The sound captured up to the end of the last frame, then silence to that end: both
      // tracks end together.
      const int64_t frames = stats.frames;
      const int64_t endNs = t0Ns + frames * 1000000000LL / fps;
      QString ignored;
      pulse->take(&blocks, &ignored);
      placeSound(endNs);
      timeline.padTo(frames * 48000 / fps, &samples);
      if (!samples.empty() && !writer.writeAudio(samples.data(), static_cast<int>(samples.size() / 2), &encoderWhy)) {
        writing = false;
        writer.abandon();
        postOutputFailed(QString::fromStdString(encoderWhy));
      }
    }
    pulse.reset();
    closeInputs();
    finishStopRequests();
    if (ended) post([this, e = *ended] {
      if (onStopped) onStopped(e);
    });
    if (writing) {
      bool complete = writer.finish(&encoderWhy);
      // The encoder may have created the file after the last frame was handed over.
      if (!announced && writer.fileCreated()) postOutputStarted();
      if (complete)
        post([this] {
          if (onOutputFinished) onOutputFinished();
        });
      else
        postOutputFailed(QString::fromStdString(encoderWhy));
    } else {
      // The output has ended (failed already, or never began).
      post([this] {
        if (onOutputFinished) onOutputFinished();
      });
    }
  }

  void closeInputs() {
    releaseShm();
    if (c_) xcb_disconnect(c_);
    c_ = nullptr;
  }

  void finishStopRequests() {
    std::vector<Completion> done;
    {
      std::lock_guard lock(mutex_);
      inputsClosed_ = true;
      done.swap(stopDone_);
    }
    for (Completion &d : done)
      post([d] {
        if (d) d(std::nullopt);
      });
  }

  RecordingFilter filter_;
  RecordingSettings settings_;
  QString audio_;
  QString output_;
  Completion startDone_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopRequested_ = false, inputsClosed_ = false;
  std::vector<Completion> stopDone_;
  xcb_connection_t *c_ = nullptr;
  xcb_screen_t *screen_ = nullptr;
  bool xfixes_ = false;
  bool shmUsable_ = false;
  xcb_atom_t frameExtents_ = 0;
  uint32_t segment_ = 0;
  uint8_t *shmAddress_ = nullptr;
  size_t shmSize_ = 0;
};

}  // namespace

X11ScreenRecorder::X11ScreenRecorder(QString audio) : audio_(std::move(audio)) {}

std::shared_ptr<RecordingStream> X11ScreenRecorder::makeStream(const RecordingFilter &filter,
                                                               const RecordingSettings &settings) {
  QString audio = audioSource();
  return std::make_shared<X11Stream>(filter, settings, audio);
}

QString X11ScreenRecorder::audioSource() const {
  if (audio_ == QStringLiteral("pulse")) return soundServerPresent() ? audio_ : QStringLiteral("none");
  return audio_;
}

RecordingStreamStats lastRecordingStreamStats() {
  std::lock_guard lock(statsMutex);
  return lastStats;
}

}  // namespace qs::platform
