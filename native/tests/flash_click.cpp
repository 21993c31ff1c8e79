// A second X client for the sound-sync test: a black window that turns white for 300 ms at the
// very moment the sound server plays a click, once every PERIOD ms, COUNT times.
//
//   qs-flash-click READY_FILE X,Y,W,H PERIOD_MS COUNT
//
// The click is written into a playback stream of the default sink (a steady stream of silence
// with the click in it); the moment a written sample is heard is known from the stream's
// latency, and the window flashes then. READY_FILE is created once the window is mapped and the
// stream runs; the first click comes 0.5 s after a file READY_FILE.go appears (the stream is
// steady by then, as a player's is that already runs); the program ends after the last flash.
// On a busy machine the window may turn white later than planned: READY_FILE.late gets a line
// per flash with that lateness in seconds, so a check can tell the helper's delay from the
// recording's.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kBlock = 240;  // 5 ms

std::mutex mutex;
std::condition_variable wake;
std::deque<Clock::time_point> flashes;
std::vector<double> lateness;
bool finished = false;

void paint(xcb_connection_t *c, xcb_window_t w, uint32_t rgb) {
  xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXEL, &rgb);
  xcb_clear_area(c, 0, w, 0, 0, 0, 0);
  xcb_flush(c);
  // A round trip: the server has drawn the new colour when this returns.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

int main(int argc, char **argv) {
  int x, y, w, h;
  if (argc != 5 || std::sscanf(argv[2], "%d,%d,%d,%d", &x, &y, &w, &h) != 4) {
    std::fprintf(stderr, "usage: qs-flash-click READY_FILE X,Y,W,H PERIOD_MS COUNT\n");
    return 2;
  }
  const int period = std::atoi(argv[3]), count = std::atoi(argv[4]);
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "qs-flash-click: no X display\n");
    return 1;
  }
  xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t win = xcb_generate_id(c);
  uint32_t values[] = {0x000000, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, win);
  paint(c, win, 0x000000);

  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRate, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = kBlock * 8 * 4;  // 20 ms ahead of the sink
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int code = 0;
  pa_simple *sound = pa_simple_new(nullptr, "qs-flash-click", PA_STREAM_PLAYBACK, nullptr, "clicks", &format, nullptr,
                                   &attr, &code);
  if (!sound) {
    std::fprintf(stderr, "qs-flash-click: %s\n", pa_strerror(code));
    return 1;
  }

  std::thread flasher([&] {
    for (;;) {
      Clock::time_point at;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [] { return finished || !flashes.empty(); });
        if (flashes.empty()) return;
        at = flashes.front();
        flashes.pop_front();
      }
      std::this_thread::sleep_until(at);
      paint(c, win, 0xffffff);
      {
        std::lock_guard lock(mutex);
        lateness.push_back(std::chrono::duration<double>(Clock::now() - at).count());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      paint(c, win, 0x000000);
    }
  });

  const std::string go = std::string(argv[1]) + ".go";
  const int64_t step = static_cast<int64_t>(period) * kRate / 1000;
  int64_t first = INT64_MAX / 2, end = INT64_MAX;
  std::vector<float> block(kBlock * 2);
  bool ready = false;
  int scheduled = 0;
  for (int64_t written = 0; written < end; written += kBlock) {
    if (ready && end == INT64_MAX && ::access(go.c_str(), F_OK) == 0) {
      first = written + kRate / 2;
      end = first + step * (count - 1) + kRate / 2;
    }
    std::fill(block.begin(), block.end(), 0.0f);
    for (int i = 0; i < kBlock; ++i) {
      const int64_t n = written + i;
      if (n < first || (n - first) % step >= kRate / 100) continue;  // a 10 ms click
      const double t = static_cast<double>((n - first) % step) / kRate;
      const float v = static_cast<float>(0.8 * std::sin(2 * M_PI * 2000 * t));
      block[2 * i] = block[2 * i + 1] = v;
    }
    // The next sample written is heard after the stream's latency.
    pa_usec_t latency = pa_simple_get_latency(sound, &code);
    const Clock::time_point heard = Clock::now() + std::chrono::microseconds(latency == static_cast<pa_usec_t>(-1) ? 0 : latency);
    const int64_t click = first + step * scheduled;
    if (scheduled < count && click >= written && click < written + kBlock) {
      std::lock_guard lock(mutex);
      flashes.push_back(heard + std::chrono::microseconds((click - written) * 1000000 / kRate));
      ++scheduled;
      wake.notify_all();
    }
    if (pa_simple_write(sound, block.data(), block.size() * sizeof(float), &code) < 0) {
      std::fprintf(stderr, "qs-flash-click: %s\n", pa_strerror(code));
      return 1;
    }
    if (!ready && written >= kRate / 2) {
      ready = true;
      std::ofstream(argv[1]).put('\n');
    }
  }
  pa_simple_drain(sound, &code);
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  wake.notify_all();
  flasher.join();
  {
    std::ofstream late(std::string(argv[1]) + ".late");
    for (double l : lateness) late << l << '\n';
  }
  pa_simple_free(sound);
  xcb_disconnect(c);
  return 0;
}
