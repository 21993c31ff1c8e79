/*
 * Checks the header codec with gtest: the exact bytes of the largest request, round trips, each
 * field's two bounds, decode refusals on patched bytes and bad buffers, and that every refusal
 * leaves buffers and outputs unchanged. Most cases start from largest() and change one thing, so
 * only that change can cause the refusal.
 */
#include "quobi/plugin_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using Header = std::array<uint8_t, QS_PLUGIN_WIRE_HEADER_SIZE>;

PluginWireRequest largest() {
  // Aggregate order follows the struct: module, input, output limit, fuel, timeout, pages, each at
  // its maximum.
  return PluginWireRequest{4194304, 65536, 262144, 50000000, 1000, 1024};
}

bool same(const PluginWireRequest &a, const PluginWireRequest &b) {
  return a.module_size == b.module_size && a.input_size == b.input_size &&
         a.output_limit == b.output_limit && a.fuel == b.fuel && a.timeout_ms == b.timeout_ms &&
         a.max_pages == b.max_pages;
}

Header encoded(const PluginWireRequest &request) {
  Header h{};
  // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; on failure the
  // test goes on with a zeroed header.
  EXPECT_EQ(qs_plugin_wire_encode(&request, h.data(), h.size()), 0);
  return h;
}

// One field at a time, by its name, so each limit is tested on both sides.
struct Field {
  const char *name;
  // Exactly one of wide and narrow is set, since the fields come in two widths; set picks by which
  // is non-null.
  uint64_t PluginWireRequest::*wide;
  uint32_t PluginWireRequest::*narrow;
  uint64_t max;
};

const Field kFields[] = {
    {"module_size", &PluginWireRequest::module_size, nullptr, 4194304},
    {"input_size", &PluginWireRequest::input_size, nullptr, 65536},
    {"output_limit", &PluginWireRequest::output_limit, nullptr, 262144},
    {"fuel", &PluginWireRequest::fuel, nullptr, 50000000},
    {"timeout_ms", nullptr, &PluginWireRequest::timeout_ms, 1000},
    {"max_pages", nullptr, &PluginWireRequest::max_pages, 1024},
};

void set(PluginWireRequest &r, const Field &f, uint64_t value) {
  if (f.wide != nullptr) {
    r.*f.wide = value;
  } else {
    // The cast is exact for every value passed here: the narrow fields' max plus one is 1001 or
    // 1025.
    r.*f.narrow = static_cast<uint32_t>(value);
  }
}

TEST(PluginWire, EncodesTheLayoutBigEndian) {
  const Header h = encoded(largest());
  // Wire order differs from the struct: timeout and pages precede the output limit. Worked values:
  // module 4194304 is 0x00400000, timeout 1000 is 0x3E8, fuel 50,000,000 is 0x02FAF080 with a zero
  // high half.
  const Header expected = {'Q',  'U',  'O',  'B',  'I',  'W',  '1',  0,    //
                           0x00, 0x40, 0x00, 0x00,                         // module
                           0x00, 0x01, 0x00, 0x00,                         // input
                           0x00, 0x00, 0x03, 0xE8,                         // timeout
                           0x00, 0x00, 0x04, 0x00,                         // pages
                           0x00, 0x04, 0x00, 0x00,                         // output
                           0x00, 0x00, 0x00, 0x00, 0x02, 0xFA, 0xF0, 0x80}; // fuel
  EXPECT_EQ(h, expected);
}

TEST(PluginWire, RoundTripsRequestsInRange) {
  const PluginWireRequest requests[] = {
      {1, 1, 1, 1, 1, 1},
      largest(),
      {300, 5, 262143, 0x01020304, 999, 7},
  };
  for (const PluginWireRequest &request : requests) {
    EXPECT_TRUE(qs_plugin_wire_request_valid(&request));
    const Header h = encoded(request);
    PluginWireRequest back{};
    ASSERT_EQ(qs_plugin_wire_decode(h.data(), h.size(), &back), 0);
    EXPECT_TRUE(same(back, request));
  }
}

TEST(PluginWire, EveryFieldIsCheckedAtBothEnds) {
  for (const Field &f : kFields) {
    SCOPED_TRACE(f.name);
    PluginWireRequest r = largest();
    set(r, f, f.max);
    EXPECT_TRUE(qs_plugin_wire_request_valid(&r));
    // Zero and max plus one sit just outside each inclusive range.
    for (uint64_t bad : {uint64_t{0}, f.max + 1}) {
      set(r, f, bad);
      EXPECT_FALSE(qs_plugin_wire_request_valid(&r));
      Header h;
      // A write would put the magic's 'Q' into h[0], so 0xAA there shows the refusal wrote
      // nothing.
      h.fill(0xAA);
      EXPECT_EQ(qs_plugin_wire_encode(&r, h.data(), h.size()), 2);
      EXPECT_EQ(h[0], 0xAA) << "nothing is written on refusal";
    }
  }
  EXPECT_FALSE(qs_plugin_wire_request_valid(nullptr));
}

// Writes an out-of-range value straight into the wire bytes, where the encoder cannot.
void poke(Header &h, size_t offset, uint64_t value, size_t width) {
  // Big-endian over width bytes; width 8 at offset 28 covers both fuel halves.
  for (size_t i = 0; i < width; ++i) {
    h[offset + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

TEST(PluginWire, DecodeRefusesFieldsOutOfRangeAndLeavesTheOutputAlone) {
  struct Case {
    const char *what;
    size_t offset;
    size_t width;
    uint64_t value;
  };
  const Case cases[] = {
      {"module 0", 8, 4, 0},
      {"module above 4 MiB", 8, 4, 4194305},
      {"input above 64 KiB", 12, 4, 65537},
      {"timeout 1,001", 16, 4, 1001},
      {"pages 1,025", 20, 4, 1025},
      {"output 0", 24, 4, 0},
      {"fuel 50,000,001", 28, 8, 50000001},
      // The high half counts: a valid low half does not make it valid.
      {"fuel with upper bits", 28, 8, (uint64_t{1} << 32) | 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Header h = encoded(largest());
    poke(h, c.offset, c.value, c.width);
    // Sevens are in range; unchanged afterwards, they show decode left out alone.
    PluginWireRequest out = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(qs_plugin_wire_decode(h.data(), h.size(), &out), 2);
    EXPECT_TRUE(same(out, PluginWireRequest{7, 7, 7, 7, 7, 7}));
  }
}

TEST(PluginWire, DecodeRefusesBadBytes) {
  const Header good = encoded(largest());
  PluginWireRequest out = {7, 7, 7, 7, 7, 7};
  const PluginWireRequest untouched = out;

  Header no_zero = good;
  // Byte 7 is the magic's zero byte; byte 6, changed next, is its version digit.
  no_zero[7] = '1';
  EXPECT_EQ(qs_plugin_wire_decode(no_zero.data(), no_zero.size(), &out), 1);
  Header other_version = good;
  other_version[6] = '2';
  EXPECT_EQ(qs_plugin_wire_decode(other_version.data(), other_version.size(), &out), 1);
  Header lower_case = good;
  lower_case[0] = 'q';
  EXPECT_EQ(qs_plugin_wire_decode(lower_case.data(), lower_case.size(), &out), 1);

  std::vector<uint8_t> longer(good.begin(), good.end());
  longer.push_back(0);
  // The first 36 bytes are valid, yet 37 is refused: the size must be exactly 36.
  EXPECT_EQ(qs_plugin_wire_decode(longer.data(), 37, &out), 1);
  EXPECT_EQ(qs_plugin_wire_decode(good.data(), 35, &out), 1);
  EXPECT_EQ(qs_plugin_wire_decode(nullptr, 36, &out), 1);
  EXPECT_EQ(qs_plugin_wire_decode(good.data(), good.size(), nullptr), 1);
  EXPECT_TRUE(same(out, untouched));

  // A bad magic wins over a bad field.
  Header both = no_zero;
  // Offset 16 is the timeout, and 0 is out of range there, yet the answer is 1.
  poke(both, 16, 0, 4);
  EXPECT_EQ(qs_plugin_wire_decode(both.data(), both.size(), &out), 1);
}

TEST(PluginWire, EncodeRefusesBadBuffersWithoutWriting) {
  const PluginWireRequest request = largest();
  // Thirty-seven bytes let the calls passing sizes 35 and 37 stay inside the buffer.
  std::vector<uint8_t> buffer(37, 0xAA);
  EXPECT_EQ(qs_plugin_wire_encode(&request, buffer.data(), 35), 1);
  EXPECT_EQ(qs_plugin_wire_encode(&request, buffer.data(), 37), 1);
  EXPECT_EQ(buffer, std::vector<uint8_t>(37, 0xAA));
  EXPECT_EQ(qs_plugin_wire_encode(&request, nullptr, 36), 1);
  // The buffer is checked before the request.
  EXPECT_EQ(qs_plugin_wire_encode(nullptr, nullptr, 36), 1);
  // A valid 36-byte buffer with a null request reaches the request check, which counts null as out
  // of range.
  EXPECT_EQ(qs_plugin_wire_encode(nullptr, buffer.data(), 36), 2);
  EXPECT_EQ(buffer, std::vector<uint8_t>(37, 0xAA));
}

}  // namespace
