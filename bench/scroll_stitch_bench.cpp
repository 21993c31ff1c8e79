// Appending one 1,600 × 1,000 frame scrolled by 300 rows (decode, shift search, verification,
// append) against libpng decoding the same PNG alone. The target is at most twice the decode.
#include <benchmark/benchmark.h>
#include <png.h>

#include <memory>

#include "scroll_stitcher.h"
#include "test_pages.h"

namespace {

using namespace scroll_testing;

struct Fixture {
  std::vector<uint8_t> first;
  std::vector<uint8_t> scrolled;
};

// Frames saved the way a screenshot is: libpng's default filtering and compression.
Fixture make_fixture(const Image &page) {
  return {encode(window(page, 0, 0, 1600, 1000), Format::Rgba8, false, Speed::Default),
          encode(window(page, 0, 300, 1600, 1000), Format::Rgba8, false, Speed::Default)};
}

const Fixture &fixture(int kind) {
  static const Fixture text = make_fixture(text_page(1600, 1300, 1));
  static const Fixture textured = make_fixture(noise(1600, 1300, 2));
  return kind == 0 ? text : textured;
}

void StitchAppend(benchmark::State &state) {
  const Fixture &f = fixture(static_cast<int>(state.range(0)));
  std::unique_ptr<QSScrollStitcher> stitcher;
  QSScrollError error;
  for (auto _ : state) {
    state.PauseTiming();
    stitcher = std::make_unique<QSScrollStitcher>();
    stitcher->appendPNGData(f.first, &error);
    state.ResumeTiming();
    int32_t result = stitcher->appendPNGData(f.scrolled, &error);
    if (result != QSScrollStitcher::kAppended || stitcher->lastOffset() != 300) state.SkipWithError("not appended");
    benchmark::DoNotOptimize(result);
  }
}

void LibpngDecode(benchmark::State &state) {
  const Fixture &f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, f.scrolled.data(), f.scrolled.size());
    image.format = PNG_FORMAT_RGBA;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[PNG_IMAGE_SIZE(image)]);
    if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pixels.get());
  }
}

// Argument 0: a text-like page; 1: a textured (noise) page.
BENCHMARK(StitchAppend)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LibpngDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
