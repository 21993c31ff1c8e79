// Our JSON layer against RapidJSON on the same texts, one document of each shape the core sees:
// numbers, strings (CJK, emoji and escapes), an annotation document with a full undo history,
// and this program's older mixed document of shapes, text and long pencil strokes.
//
// A round trip parses the UTF-16 text and writes the value back into a fresh buffer; a parse
// builds the value and frees it. RapidJSON reads at full precision (as our reader does) and
// writes every number as a double (our values hold nothing else), once over UTF-16 and once
// over UTF-8; each side makes its texts before timing. Rates are MB/s of the UTF-8 form of each
// document. After the table the program prints the ratios and the peak memory of one parse on
// each side, counted in a fresh process.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ratios.h"
#include "shared/protocol/json.h"
#include "shared/protocol/json_io.h"

using namespace qs::shared::protocol;

// Live bytes of everything allocated while counting is on, and their peak (memory runs only).
namespace {
bool counting = false;
size_t live_bytes = 0;
size_t peak_bytes = 0;

void count_in(void *p) {
  if (!counting || p == nullptr) return;
  live_bytes += malloc_usable_size(p);
  peak_bytes = std::max(peak_bytes, live_bytes);
}
void count_out(void *p) {
  if (counting && p != nullptr) live_bytes -= malloc_usable_size(p);
}
void *counted_malloc(size_t n) {
  void *p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  count_in(p);
  return p;
}
}  // namespace

void *operator new(size_t n) { return counted_malloc(n); }
void *operator new(size_t n, std::align_val_t align) {
  void *p = std::aligned_alloc(static_cast<size_t>(align), (n + static_cast<size_t>(align) - 1) & ~(static_cast<size_t>(align) - 1));
  if (p == nullptr) throw std::bad_alloc();
  count_in(p);
  return p;
}
void operator delete(void *p, std::align_val_t) noexcept {
  count_out(p);
  std::free(p);
}
void operator delete(void *p, size_t, std::align_val_t) noexcept {
  count_out(p);
  std::free(p);
}
void *operator new[](size_t n) { return counted_malloc(n); }
void operator delete(void *p) noexcept {
  count_out(p);
  std::free(p);
}
void operator delete[](void *p) noexcept {
  count_out(p);
  std::free(p);
}
void operator delete(void *p, size_t) noexcept {
  count_out(p);
  std::free(p);
}
void operator delete[](void *p, size_t) noexcept {
  count_out(p);
  std::free(p);
}

namespace {

// ---- documents (made as UTF-8 text, without any JSON value) ----

std::string u8(char32_t cp) {
  std::u16string units;
  if (cp >= 0x10000) {
    units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    units += static_cast<char16_t>(cp);
  }
  return utf8(units);
}

std::string number(double d) { return utf8(number_text(d)); }

// Series of numbers of every kind: small and large integers, coordinates in fractions of a
// pixel, two-decimal amounts, full-precision doubles and numbers that need an exponent.
std::string numbers_document(size_t target_bytes) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0, 1);
  std::string out = "{\"kind\":\"measurements\",\"series\":[";
  for (int s = 0; out.size() < target_bytes; ++s) {
    if (s) out += ',';
    out += "{\"name\":\"series-" + std::to_string(s) + "\",\"values\":[";
    for (int i = 0; i < 500; ++i) {
      if (i) out += ',';
      double d = 0;
      switch ((i * 7 + s) % 8) {
        case 0: d = static_cast<double>(rng() % 10000); break;
        case 1: d = static_cast<double>(rng() >> 11); break;  // up to 2^53
        case 2: d = -static_cast<double>(rng() % 1000000); break;
        case 3: d = static_cast<double>(rng() % 65536) / 16; break;
        case 4: d = static_cast<double>(rng() % 10000000) / 100; break;
        case 5: d = (unit(rng) - 0.5) * 2e6; break;
        case 6: d = (1 + 9 * unit(rng)) * std::pow(10.0, -static_cast<int>(5 + rng() % 300)); break;
        default: d = (1 + 9 * unit(rng)) * std::pow(10.0, static_cast<int>(21 + rng() % 280)); break;
      }
      out += number(d);
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

// Messages whose texts mix Chinese, Japanese and Korean, ASCII words, emoji, and every kind of
// escape (short ones, control units, escaped BMP units and escaped surrogate pairs).
std::string strings_document(size_t target_bytes) {
  std::mt19937 rng(5);
  auto pick = [&](uint32_t n) { return rng() % n; };
  static const char *kWords[] = {"capture", "region", "annotation", "the", "window", "PNG", "editor", "OCR"};
  static const char *kEscapes[] = {"\\n", "\\t", "\\\"", "\\\\", "\\/", "\\u0007", "\\u4e2d\\u6587",
                                   "\\ud83d\\ude00", "\\r\\n"};
  auto text = [&](size_t pieces) {
    std::string t;
    for (size_t p = 0; p < pieces; ++p) {
      switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
          for (uint32_t k = 4 + pick(12); k > 0; --k) t += u8(0x4E00 + pick(0x51A5));
          break;
        case 4: for (uint32_t k = 2 + pick(6); k > 0; --k) t += u8(0x3041 + pick(0x56)); break;
        case 5: for (uint32_t k = 2 + pick(6); k > 0; --k) t += u8(0xAC00 + pick(0x2BA4)); break;
        case 6:
        case 7:
          t += kWords[pick(8)];
          t += ' ';
          break;
        case 8: t += u8(0x1F300 + pick(0x150)); break;
        default: t += kEscapes[pick(9)]; break;
      }
    }
    return t;
  };
  std::string out = "{\"channel\":\"" + text(3) + "\",\"messages\":[";
  for (int m = 0; out.size() < target_bytes; ++m) {
    if (m) out += ',';
    out += "{\"id\":\"m-" + std::to_string(m) + "\",\"author\":\"" + text(1) + "\",\"text\":\"" +
           text(2 + pick(20)) + "\",\"tags\":[\"" + text(1) + "\",\"" + text(1) + "\"]";
    if (m % 3 == 0) out += ",\"quote\":\"" + text(4 + pick(40)) + "\"";
    out += '}';
  }
  out += "]}";
  return out;
}

// One annotation as the image sessions write it.
std::string annotation_text(int i, std::mt19937 &rng) {
  std::uniform_int_distribution<int> coord(0, 3800);
  static const char *kTypes[] = {"rect", "ellipse", "arrow", "text", "redact", "mosaic", "pencil"};
  static const char *kColors[] = {"#f26769", "#22c55e", "#3b82f6", "#eab308", "#111827"};
  const std::string type = kTypes[i % 7];
  std::string a = "{\"id\":\"native-" + std::to_string(i + 1) + "\",\"type\":\"" + type + "\",\"x\":" +
                  std::to_string(coord(rng)) + ",\"y\":" + std::to_string(coord(rng));
  if (type == "pencil") {
    a += ",\"color\":\"" + std::string(kColors[i % 5]) + "\",\"stroke\":4,\"opacity\":1,\"points\":[";
    const int points = 12 + i % 30;
    for (int p = 0; p < points; ++p) {
      if (p) a += ',';
      a += "{\"x\":" + number(coord(rng) / 2.0) + ",\"y\":" + number(coord(rng) / 2.0) + "}";
    }
    a += "]}";
    return a;
  }
  a += ",\"width\":" + std::to_string(20 + coord(rng) / 8) + ",\"height\":" + std::to_string(20 + coord(rng) / 10) +
       ",\"color\":\"" + kColors[i % 5] + "\",\"stroke\":" + std::to_string(2 + i % 5) + ",\"opacity\":" +
       (i % 4 == 0 ? "0.75" : "1");
  if (type == "arrow") a += ",\"x2\":" + std::to_string(coord(rng)) + ",\"y2\":" + std::to_string(coord(rng));
  if (type == "text") a += ",\"text\":\"说明文字 " + std::to_string(i) + "：截图里的标注\",\"fontSize\":24";
  if (type == "mosaic") a += ",\"blockSize\":12";
  a += '}';
  return a;
}

// 999 annotations drawn one after the other: the document holds all of them and its undo
// history the 100 states before the last 100 additions.
std::string annotation_document() {
  std::mt19937 rng(3);
  std::vector<std::string> annotations;
  for (int i = 0; i < 999; ++i) annotations.push_back(annotation_text(i, rng));
  auto list = [&](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) {
      if (i) s += ',';
      s += annotations[i];
    }
    return s + "]";
  };
  const std::string viewport = "{\"x\":0,\"y\":0,\"width\":3840,\"height\":2160}";
  std::string out = "{\"schemaVersion\":1,\"width\":3840,\"height\":2160,\"revision\":999,\"viewport\":" + viewport +
                    ",\"annotations\":" + list(999) + ",\"undo\":[";
  for (size_t n = 899; n < 999; ++n) {
    if (n != 899) out += ',';
    out += "{\"annotations\":" + list(n) + ",\"viewport\":" + viewport + "}";
  }
  out += "],\"redo\":[]}";
  return out;
}

// The older document of this program: 1,000 annotations, half of them pencils of long strokes.
std::string mixed_document(size_t target_units) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(0, 4000);
  std::string out = "{\"schemaVersion\":1,\"width\":3840,\"height\":2160,\"revision\":12,\"annotations\":[";
  const size_t pencil_points = target_units / 1000 / 16;
  for (int i = 0; i < 1000; ++i) {
    if (i) out += ",";
    out += "{\"id\":\"native-" + std::to_string(i) + "\",";
    switch (i % 4) {
      case 0:
        out += "\"type\":\"rect\",\"x\":" + number(coord(rng)) + ",\"y\":" + number(coord(rng)) +
               ",\"width\":120,\"height\":80,\"color\":\"#ef4444\",\"stroke\":3,\"opacity\":1}";
        break;
      case 1:
        out += "\"type\":\"text\",\"x\":10,\"y\":20,\"width\":300,\"height\":40,\"color\":\"#f26769\",\"stroke\":3,"
               "\"opacity\":1,\"fontSize\":24,\"text\":\"文本注释：截图里的说明文字，包含中文和 ASCII text 123\"}";
        break;
      default: {
        out += "\"type\":\"pencil\",\"color\":\"#22c55e\",\"stroke\":4,\"opacity\":0.75,\"points\":[";
        for (size_t p = 0; p < pencil_points; ++p) {
          if (p) out += ",";
          out += "{\"x\":" + number(static_cast<int>(coord(rng)) / 4.0) + ",\"y\":" +
                 number(static_cast<int>(coord(rng)) / 4.0) + "}";
        }
        out += "]}";
      }
    }
  }
  out += "],\"undo\":[],\"redo\":[]}";
  return out;
}

struct Shape {
  const char *name;
  std::string utf8;
  std::u16string utf16;
};

std::vector<Shape> &shapes() {
  static std::vector<Shape> all = [] {
    std::vector<Shape> s;
    s.push_back({"numbers", numbers_document(33554432), {}});
    s.push_back({"strings", strings_document(33554432), {}});
    s.push_back({"annotations", annotation_document(), {}});
    s.push_back({"mixed", mixed_document(30u << 20), {}});
    for (Shape &shape : s) shape.utf16 = utf16(shape.utf8);
    return s;
  }();
  return all;
}

// ---- the two sides ----

ParseOptions options_for(const std::u16string &text) { return ParseOptions{text.size(), 64, true}; }

template <class Char>
const Char *text_of(const Shape &shape) {
  if constexpr (sizeof(Char) == 1) return shape.utf8.c_str();
  else return shape.utf16.c_str();
}

// RapidJSON's writer with every number written as a double, as our values hold only doubles.
template <class Encoding>
class DoubleWriter : public rapidjson::Writer<rapidjson::GenericStringBuffer<Encoding>, Encoding, Encoding> {
  using Base = rapidjson::Writer<rapidjson::GenericStringBuffer<Encoding>, Encoding, Encoding>;

 public:
  using Base::Base;
  bool Int(int i) { return Base::Double(i); }
  bool Uint(unsigned u) { return Base::Double(u); }
  bool Int64(int64_t i) { return Base::Double(static_cast<double>(i)); }
  bool Uint64(uint64_t u) { return Base::Double(static_cast<double>(u)); }
};

constexpr unsigned kRapidFlags = rapidjson::kParseFullPrecisionFlag;

// A parse, and with kWrite a write of the value into a fresh buffer.
template <bool kWrite>
void quobi(benchmark::State &state, const Shape *shape) {
  const ParseOptions options = options_for(shape->utf16);
  for (auto _ : state) {
    std::optional<Value> value = parse_json(shape->utf16, options);
    if (!value) state.SkipWithError("the document did not parse");
    if constexpr (kWrite) {
      std::u16string out;
      write_json(*value, out);
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shape->utf8.size()));
}

template <class Encoding, bool kWrite>
void rapid(benchmark::State &state, const Shape *shape) {
  const auto *text = text_of<typename Encoding::Ch>(*shape);
  for (auto _ : state) {
    rapidjson::GenericDocument<Encoding> d;
    d.template Parse<kRapidFlags>(text);
    if (d.HasParseError()) state.SkipWithError("RapidJSON refused the document");
    if constexpr (kWrite) {
      rapidjson::GenericStringBuffer<Encoding> buffer;
      DoubleWriter<Encoding> writer(buffer);
      d.Accept(writer);
      benchmark::DoNotOptimize(buffer.GetString());
    }
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * shape->utf8.size()));
}

using Utf16 = rapidjson::UTF16<char16_t>;
using Utf8 = rapidjson::UTF8<char>;

// The parse of a request at the 33,554,432-unit limit of the image operations.
void BM_ParseLargestRequest(benchmark::State &state) {
  static const std::u16string request = [] {
    std::u16string doc = utf16(mixed_document(32u << 20));
    doc.resize(std::min<size_t>(doc.size(), 33554432 - 64));
    // Close the text cleanly: cut back to the last complete annotation.
    size_t cut = doc.rfind(u"},{\"id\"");
    doc.resize(cut + 1);
    doc += u"],\"undo\":[],\"redo\":[]}";
    doc.resize(33554432, u' ');
    return doc;
  }();
  ParseOptions options{33554432, 32, true};
  for (auto _ : state) {
    auto value = parse_json(request, options);
    if (!value) state.SkipWithError("request did not parse");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseLargestRequest)->Unit(benchmark::kMillisecond);

// ---- peak memory of one parse, each in a fresh child so that no pool holds blocks yet ----

struct CountingAllocator {
  static const bool kNeedFree = true;
  void *Malloc(size_t size) { return size == 0 ? nullptr : counted_malloc(size); }
  void *Realloc(void *original, size_t, size_t size) {
    if (size == 0) {
      Free(original);
      return nullptr;
    }
    count_out(original);
    void *p = std::realloc(original, size);
    count_in(p);
    return p;
  }
  static void Free(void *p) {
    count_out(p);
    std::free(p);
  }
};

template <class Measure>
size_t peak_in_child(Measure measure) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    counting = true;
    measure();
    counting = false;
    const size_t peak = peak_bytes;
    ssize_t written = write(fds[1], &peak, sizeof(peak));
    _exit(written == sizeof(peak) ? 0 : 1);
  }
  close(fds[1]);
  size_t peak = 0;
  if (read(fds[0], &peak, sizeof(peak)) != sizeof(peak)) peak = 0;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return peak;
}

std::vector<qs::bench::Note> memory_notes() {
  std::vector<qs::bench::Note> notes{{"Peak memory of one parse, ours over RapidJSON UTF-16 (target <= 1.20):"}};
  for (const Shape &shape : shapes()) {
    const size_t ours = peak_in_child([&] {
      std::optional<Value> value = parse_json(shape.utf16, options_for(shape.utf16));
      if (!value) std::abort();
    });
    const size_t theirs = peak_in_child([&] {
      using Document =
          rapidjson::GenericDocument<Utf16, rapidjson::MemoryPoolAllocator<CountingAllocator>, CountingAllocator>;
      Document d;
      d.Parse<kRapidFlags>(shape.utf16.c_str());
      if (d.HasParseError()) std::abort();
    });
    char line[200];
    std::snprintf(line, sizeof(line), "  %-12s ours %7.1f MB, RapidJSON %7.1f MB: %.2f%s", shape.name, ours / 1e6,
                  theirs / 1e6, theirs ? static_cast<double>(ours) / theirs : 0.0,
                  theirs && ours <= 1.2 * theirs ? "" : "  MISSED");
    notes.push_back({line});
  }
  return notes;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<qs::bench::Ratio> ratios;
  for (Shape &shape : shapes()) {
    const std::string n = shape.name;
    std::printf("%-12s %6.1f MB UTF-8, %6.1f M units UTF-16\n", shape.name, shape.utf8.size() / 1e6,
                shape.utf16.size() / 1e6);
    auto add = [&](const std::string &name, auto fn) {
      benchmark::RegisterBenchmark(name.c_str(), fn, &shape)->Unit(benchmark::kMillisecond);
    };
    add("RoundTrip/" + n + "/quobi", quobi<true>);
    add("RoundTrip/" + n + "/rapidjson-utf16", rapid<Utf16, true>);
    add("RoundTrip/" + n + "/rapidjson-utf8", rapid<Utf8, true>);
    add("Parse/" + n + "/quobi", quobi<false>);
    add("Parse/" + n + "/rapidjson-utf16", rapid<Utf16, false>);
    add("Parse/" + n + "/rapidjson-utf8", rapid<Utf8, false>);
    ratios.push_back({"round trip " + n + ": RapidJSON UTF-16 over ours", "RoundTrip/" + n + "/rapidjson-utf16",
                      "RoundTrip/" + n + "/quobi", 1.5});
    ratios.push_back({"round trip " + n + ": RapidJSON UTF-8 over ours", "RoundTrip/" + n + "/rapidjson-utf8",
                      "RoundTrip/" + n + "/quobi"});
    ratios.push_back({"parse " + n + ": RapidJSON UTF-16 over ours", "Parse/" + n + "/rapidjson-utf16",
                      "Parse/" + n + "/quobi", 1.0});
    ratios.push_back(
        {"parse " + n + ": RapidJSON UTF-8 over ours", "Parse/" + n + "/rapidjson-utf8", "Parse/" + n + "/quobi"});
  }
  const std::vector<qs::bench::Note> notes = memory_notes();
  return qs::bench::run_with_ratios(argc, argv, ratios, notes);
}
