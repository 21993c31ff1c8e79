// One plug-in call that adds 16 annotations ("startCall" then "finishCall" with the plug-in's
// output) against the direct image-session command that adds the same 16 annotations to an
// equal session. Each iteration gets a fresh 320 x 200 region of a 640 x 400 image, set up
// outside the measured time; the measured time is the thread's CPU time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <string>

#include "app/plugins/application.h"
#include "features/capture/image_session.h"
#include "quobi/core.h"
#include "runtime/state.h"
#include "shared/protocol/json_io.h"
#include "shared/protocol/request.h"

using namespace qs::shared::protocol;
namespace plugins = qs::app::plugins;

namespace {

// The same digest appears in the package entry of the index and in the archive, so the opened
// application can match the package to its manifest.
const std::u16string kDigest(64, u'e');
// The manifest declares a single tool "mark"; the index grants and lays out that tool as
// "user.org.example.demo/mark", the plug-in id and tool id joined as the requests below expect.
const std::u16string kManifest =
    u"{\"apiVersion\":2,\"pluginId\":\"org.example.demo\",\"name\":\"Demo\",\"version\":\"1.0.0\","
    u"\"entry\":\"plugin.wasm\",\"runtime\":\"quobi-wasm-v1\",\"tools\":[{\"toolId\":\"mark\",\"title\":\"Mark\","
    u"\"gesture\":\"dragRect\",\"effect\":\"capture.annotations.add\"}]}";

std::u16string number(double n) { return number_text(n); }

// The calling thread's CPU time: the machine may be busy with other work while this runs.
std::chrono::duration<double> cpu_now() {
  // Reads this thread's CPU clock, so time spent waiting or running other threads is not counted.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Folds seconds and nanoseconds into one double of seconds: 2 s and 500,000,000 ns give 2.5.
  return std::chrono::duration<double>(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9);
}

// Sixteen rectangles, relative to the region (plug-in items) or to the image (document
// annotations, with ids).
std::u16string items(bool document) {
  std::u16string list;
  for (int i = 0; i < 16; ++i) {
    // With i from 0 to 15 the last rectangle starts at 274, 158, so every rectangle, at 16 x 9,
    // stays inside the 320 x 200 region; the document form adds the region's offset of 100, 50
    // given to the session, giving 374, 208.
    const double x = 4 + i * 18, y = 8 + i * 10;
    list += (i ? u"," : u"") + (u"{\"type\":\"rect\",\"x\":" + number(document ? x + 100 : x) + u",\"y\":" +
                                number(document ? y + 50 : y) + u",\"width\":16,\"height\":9,\"color\":\"" +
                                (document ? u"#a0b1c2" : u"#A0B1C2") + u"\",\"stroke\":2" +
                                (document ? u",\"id\":\"plugin-1-" + number(i) + u"\"" : u"") + u"}");
  }
  return u"[" + list + u"]";
}

// Any previous session is disposed before a new one is made, so each iteration works on an empty
// session of equal size; an id of zero or below aborts the run.
int32_t fresh_session(int32_t previous) {
  if (previous > 0) image_session_dispose(previous);
  const int32_t session = image_session_create_viewport(640, 400, 100, 50, 320, 200);
  if (session <= 0) std::abort();
  return session;
}

std::u16string request(int32_t h, const std::u16string &text) {
  return response_text([&] { return plugins::desktop_plugin_request(h, text); });
}

void BM_PluginCall16Annotations(benchmark::State &state) {
  qs::runtime::reset_core_state();
  const std::u16string index = u"{\"schemaVersion\":2,\"revision\":1,\"packages\":[{\"pluginId\":\"org.example.demo\","
                               u"\"digest\":\"" + kDigest + u"\",\"enabled\":true,\"granted\":[\"user.org.example.demo/mark\"]}],"
                               u"\"layout\":{\"version\":1,\"groups\":{\"screenshot\":[{\"id\":\"user.org.example.demo/mark\","
                               u"\"enabled\":true}]}}}";
  auto opened = plugins::desktop_plugin_open(
      index, u"{\"archives\":[{\"digest\":\"" + kDigest + u"\",\"manifest\":" + to_json(Value(kManifest)) + u"}]}", u"");
  if (!opened) std::abort();
  const auto h = static_cast<int32_t>(opened->find(u"application")->as_number());
  const std::u16string annotations = items(false);
  int32_t session = 0;
  for (auto _ : state) {
    // The old capture is closed in the application before its session is disposed, so the
    // application does not keep an owner for a session that is gone.
    if (session > 0) request(h, u"{\"op\":\"closeCapture\",\"capture\":" + number(session) + u"}");
    session = fresh_session(session);
    plugins::DesktopPlugins &app = *plugins::desktop_plugins(h);
    // The ticket is read before "startCall", so the invocation id and the "finishCall" request
    // carry the ticket that call is expected to take.
    const std::u16string ticket = number(app.next_ticket);
    const std::u16string start = u"{\"op\":\"startCall\",\"capture\":" + number(session) +
                                 u",\"tool\":\"user.org.example.demo/mark\",\"payload\":"
                                 u"\"{\\\"selection\\\":{\\\"x\\\":0,\\\"y\\\":0,\\\"width\\\":320,\\\"height\\\":200}}\"}";
    // The plug-in output is itself JSON text, sent as a JSON string value inside the request.
    const std::u16string output =
        to_json(Value(u"{\"apiVersion\":2,\"invocationId\":\"capture-" + ticket +
                      u"\",\"kind\":\"annotations\",\"annotations\":" + annotations + u"}"));
    const std::u16string finish = u"{\"op\":\"finishCall\",\"ticket\":" + ticket + u",\"output\":" + output + u"}";
    // Only the two requests are timed; building the texts and replacing the session stay outside.
    const auto begin = cpu_now();
    std::u16string started = request(h, start);
    std::u16string finished = request(h, finish);
    state.SetIterationTime((cpu_now() - begin).count());
    // Any reply other than a changed document aborts, so a failing call can never be timed as a
    // fast one.
    if (finished != u"{\"result\":\"documentChanged\",\"ok\":true}") std::abort();
    benchmark::DoNotOptimize(started.data());
  }
}

void BM_SessionCommand16Annotations(benchmark::State &state) {
  qs::runtime::reset_core_state();
  const std::u16string command = u"{\"type\":\"add\",\"annotations\":" + items(true) + u"}";
  int32_t session = 0;
  for (auto _ : state) {
    session = fresh_session(session);
    const auto begin = cpu_now();
    const int32_t applied = qs::features::capture::image_session_command(session, command, 0);
    state.SetIterationTime((cpu_now() - begin).count());
    // The command must report exactly one applied change; anything else aborts.
    if (applied != 1) std::abort();
  }
}

}  // namespace

// Manual time makes the reported time the CPU time passed to SetIterationTime, not wall time.
BENCHMARK(BM_PluginCall16Annotations)->UseManualTime();
BENCHMARK(BM_SessionCommand16Annotations)->UseManualTime();

BENCHMARK_MAIN();
