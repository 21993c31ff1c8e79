// The package ZIP reader over packages built byte by byte: what it accepts, every way of
// making a package ambiguous or oversized, and the zlib adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quobi/plugin_native.h"
#include "testing/test_zip.h"

namespace {

using qs_test::BuildZip;
using qs_test::ExtraBlock;
using qs_test::StandardEntries;
using qs_test::ZipEntry;
using qs_test::ZipLayout;

// Builds packages byte by byte with the qs_test helpers, changes one detail per case, and checks
// what the reader returns. In StandardEntries, entry 0 is the stored manifest and entry 1 is the
// deflated module. Codes follow the ErrorTexts order: 1 bad argument, 2 invalid, 3 too large, 5 no
// adapter, 6 bad DEFLATE and 7 bad CRC. kModule is an eight-byte header followed by 300 'w' bytes.
const std::string kModule = std::string("\0asm\1\0\0\0", 8) + std::string(300, 'w');

// Owns the result of one read. The destructor clears the package, so storage is freed on every
// path, including a failed assertion.
struct Read {
  bool ok = false;
  int code = -1;
  PluginZipPackage package{};
  ~Read() { qs_plugin_zip_clear(&package); }
};

void ReadZip(const std::string &zip, Read &read, PluginZipInflate inflate = qs_plugin_zip_raw_inflate) {
  read.ok = qs_plugin_zip_read(reinterpret_cast<const uint8_t *>(zip.data()), zip.size(), inflate,
                               nullptr, &read.package, &read.code);
}

// Answers only the error code, but also checks that a refusal left the package empty.
int CodeOf(const std::string &zip, PluginZipInflate inflate = qs_plugin_zip_raw_inflate) {
  Read read;
  ReadZip(zip, read, inflate);
  if (!read.ok) {
    // A refusal leaves the result as it was: empty.
    EXPECT_EQ(read.package.storage, nullptr);
    EXPECT_EQ(read.package.manifest, nullptr);
    EXPECT_EQ(read.package.has_icon, 0);
  }
  return read.code;
}

std::string Text(const uint8_t *bytes, size_t size) {
  return std::string(reinterpret_cast<const char *>(bytes), size);
}

TEST(ZipReader, ReadsEveryEntryIntoOneTerminatedBlock) {
  std::vector<ZipEntry> entries = StandardEntries(kModule, true);
  // An assets/ directory entry with Unix mode 040755 in the high half. It is placed third, so its
  // one reserved byte lies between the module and the icon.
  entries.insert(entries.begin() + 2, ZipEntry{.name = "assets/", .external = 040755u << 16});
  Read read;
  ReadZip(BuildZip(entries, {.comment = "built by a test"}), read);
  ASSERT_TRUE(read.ok) << read.code;
  EXPECT_EQ(read.code, 0);
  const PluginZipPackage &p = read.package;
  EXPECT_EQ(Text(p.manifest, p.manifest_size), qs_test::kManifestText);
  EXPECT_EQ(Text(p.module, p.module_size), kModule);
  EXPECT_EQ(Text(p.icon, p.icon_size), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(p.has_icon, 1);
  for (const auto &[bytes, size] : {std::pair{p.manifest, p.manifest_size},
                                    {p.module, p.module_size}, {p.icon, p.icon_size}}) {
    EXPECT_EQ(bytes[size], 0);
    EXPECT_GE(bytes, p.storage);
  }
  // In archive order: manifest, module, the empty directory entry, icon.
  EXPECT_EQ(p.storage, p.manifest);
  EXPECT_EQ(p.module, p.manifest + p.manifest_size + 1);
  // The +2 is the module's terminating byte plus the single byte taken by the empty assets/ entry.
  EXPECT_EQ(p.icon, p.module + p.module_size + 2);

  // Clearing frees and zeroes the package; clearing a null pointer does nothing.
  qs_plugin_zip_clear(&read.package);
  EXPECT_EQ(read.package.storage, nullptr);
  EXPECT_EQ(read.package.module_size, 0u);
  qs_plugin_zip_clear(nullptr);
}

TEST(ZipReader, AcceptsTheOptionalShapesOfAnEntry) {
  const struct {
    const char *label;
    std::function<void(std::vector<ZipEntry> &)> shape;
    uint8_t has_icon;
  } cases[] = {
      {"no icon, no assets folder", [](auto &) {}, 0},
      {"assets folder without icon", [](auto &e) { e.push_back({.name = "assets/"}); }, 0},
      {"icon first in the archive",
       [](auto &e) { e.insert(e.begin(), ZipEntry{.name = "assets/icon.png", .data = "png"}); }, 1},
      {"data descriptor with signature", [](auto &e) { e[1].descriptor = true; }, 0},
      {"data descriptor without signature",
       [](auto &e) { e[0].descriptor = true, e[0].descriptor_signature = false; }, 0},
      {"UTF-8 name flag and other allowed flags", [](auto &e) { e[0].flags = 0x0800 | 0x0002 | 0x0004; }, 0},
      {"Unicode path naming the same name",
       [](auto &e) { e[0].central_extra = qs_test::UnicodePathBlock("manifest.json"); }, 0},
      {"PKWARE Unix block of 12 bytes",
       [](auto &e) { e[1].local_extra = ExtraBlock(0x000D, std::string(12, 'u')); }, 0},
      {"unknown blocks are skipped",
       [](auto &e) {
         // The reader skips blocks with ids it does not check, including an empty one, once their
         // lengths fit.
         e[0].central_extra = ExtraBlock(0x5455, "\x03time") + ExtraBlock(0x7875, "");
         e[0].local_extra = ExtraBlock(0xCAFE, "xyz");
       },
       0},
      {"regular-file type bits", [](auto &e) { e[1].external = 0100644u << 16; }, 0},
      {"deflated empty entry", [](auto &e) { e.push_back({.name = "assets/", .deflate = true}); }, 0},
  };
  // Each case starts from a fresh standard package, so the changes never pile up.
  for (const auto &c : cases) {
    std::vector<ZipEntry> entries = StandardEntries(kModule);
    c.shape(entries);
    Read read;
    ReadZip(BuildZip(entries), read);
    EXPECT_TRUE(read.ok) << c.label << ": code " << read.code;
    EXPECT_EQ(read.package.has_icon, c.has_icon) << c.label;
    EXPECT_EQ(Text(read.package.module, read.package.module_size), kModule) << c.label;
  }
}

TEST(ZipReader, RefusesAmbiguousOrUnsupportedPackages) {
  const struct {
    const char *label;
    std::function<void(std::vector<ZipEntry> &, ZipLayout &)> shape;
    int code;
  } cases[] = {
      {"byte after the end record", [](auto &, auto &l) { l.trailer = "x"; }, 2},
      {"comment length one short", [](auto &, auto &l) { l.comment = "abc", l.comment_length_delta = -1; }, 2},
      {"byte before the first entry", [](auto &, auto &l) { l.prefix = "P"; }, 2},
      {"byte between two entries", [](auto &e, auto &) { e[0].gap_after = "g"; }, 2},
      {"byte before the central directory", [](auto &, auto &l) { l.before_directory = "d"; }, 2},
      {"manifest name in another case", [](auto &e, auto &) { e[0].name = "Manifest.json", e[0].local_name = "Manifest.json"; }, 2},
      {"manifest name with ./", [](auto &e, auto &) { e[0].name = "./manifest.json", e[0].local_name = "./manifest.json"; }, 2},
      {"another file under assets/",
       [](auto &e, auto &) { e.push_back({.name = "assets/other.png", .data = "x"}); }, 2},
      {"no module", [](auto &e, auto &) { e[1] = {.name = "assets/icon.png", .data = "png"}; }, 2},
      {"manifest twice", [](auto &e, auto &) { e[1] = e[0]; }, 2},
      {"five entries",
       [](auto &e, auto &) {
         // Five entries fail the end-record count check in index_package before any duplicate
         // manifest is reached.
         e.push_back({.name = "assets/"});
         e.push_back({.name = "assets/icon.png", .data = "png"});
         e.push_back({.name = "manifest.json", .data = "{}"});
       },
       2},
      {"one entry", [](auto &e, auto &) { e.pop_back(); }, 2},
      {"split archive", [](auto &, auto &l) { l.disk = 1; }, 2},
      {"entry on another disk", [](auto &e, auto &) { e[1].disk_start = 1; }, 2},
      {"encryption flag", [](auto &e, auto &) { e[0].flags = 0x0001; }, 2},
      {"unknown flag", [](auto &e, auto &) { e[0].flags = 0x0040; }, 2},
      {"bzip2 method", [](auto &e, auto &) { e[0].method_override = 12; }, 2},
      {"ZIP64 extra block", [](auto &e, auto &) { e[1].central_extra = ExtraBlock(0x0001, std::string(16, '\0')); }, 2},
      {"strong encryption block", [](auto &e, auto &) { e[1].local_extra = ExtraBlock(0x0017, "s"); }, 2},
      {"Unix extra with attributes", [](auto &e, auto &) { e[1].central_extra = ExtraBlock(0x756E, "u"); }, 2},
      {"AES block", [](auto &e, auto &) { e[1].central_extra = ExtraBlock(0x9901, "aes"); }, 2},
      {"PKWARE Unix block of 13 bytes", [](auto &e, auto &) { e[1].central_extra = ExtraBlock(0x000D, std::string(13, 'u')); }, 2},
      {"three stray extra bytes", [](auto &e, auto &) { e[0].central_extra = "abc"; }, 2},
      {"extra block longer than its field", [](auto &e, auto &) { e[0].local_extra = ExtraBlock(0xCAFE, "xyz").substr(0, 5); }, 2},
      {"Unicode path naming another file",
       [](auto &e, auto &) {
         std::string block = qs_test::UnicodePathBlock("manifest.jsoN");
         // Keep the right CRC so only the name differs.
         const std::string right = qs_test::UnicodePathBlock("manifest.json");
         // In the block, bytes 0..3 hold the id and length, byte 4 the version and bytes 5..8 the
         // CRC. Copying those four bytes leaves only the stored name wrong.
         block.replace(5, 4, right.substr(5, 4));
         e[0].central_extra = block;
       },
       2},
      {"Unicode path with a wrong CRC",
       [](auto &e, auto &) {
         std::string block = qs_test::UnicodePathBlock("manifest.json");
         // Byte 6 lies inside the CRC, so the name matches but the CRC does not. Putting the block
         // in the local extra shows that this field is checked too.
         block[6] ^= 1;
         e[0].local_extra = block;
       },
       2},
      {"Unicode path version 2", [](auto &e, auto &) { e[0].central_extra = qs_test::UnicodePathBlock("manifest.json", 2); }, 2},
      {"directory type bits on the manifest", [](auto &e, auto &) { e[0].external = 040755u << 16; }, 2},
      {"MS-DOS directory attribute on the module", [](auto &e, auto &) { e[1].external = 0x10; }, 2},
      {"regular-file type bits on assets/",
       [](auto &e, auto &) { e.push_back({.name = "assets/", .external = 0100644u << 16}); }, 2},
      {"local name differs", [](auto &e, auto &) { e[0].local_name = "manifest.jsoo"; }, 2},
      {"local flags differ", [](auto &e, auto &) { e[0].local_flags = 0x0800; }, 2},
      {"local CRC differs", [](auto &e, auto &) { e[0].local_crc = 1; }, 2},
      {"descriptor that does not match",
       [](auto &e, auto &) { e[0].descriptor = true, e[0].descriptor_crc = 7; },
       2},
      {"stored sizes that differ",
       [](auto &e, auto &) { e[0].size = static_cast<uint32_t>(e[0].data.size() - 1); }, 2},
      {"module of 4,194,305 bytes", [](auto &e, auto &) { e[1].size = 4194305; }, 3},
      {"icon of 262,145 bytes",
       [](auto &e, auto &) { e.push_back({.name = "assets/icon.png", .data = "png", .size = 262145}); }, 3},
      {"manifest of 65,537 bytes", [](auto &e, auto &) { e[0].size = 65537; }, 3},
      {"assets/ with a byte", [](auto &e, auto &) { e.push_back({.name = "assets/", .data = "x"}); }, 3},
      {"deflated stream one byte too long",
       [](auto &e, auto &) {
         // The payload inflates to kModule plus one byte, while the CRC is kModule's. The extra
         // byte fits the reader's size+1 room, so the byte count fails first, giving 6 rather than
         // 7.
         e[1].payload = qs_test::RawDeflate(kModule + "!");
         e[1].crc = qs_test::Crc32(kModule);
       },
       6},
      {"deflated stream one byte short",
       [](auto &e, auto &) {
         // Inflates to one byte fewer than kModule, so the byte count, not the CRC, fails.
         e[1].payload = qs_test::RawDeflate(kModule.substr(1));
       },
       6},
      {"deflated stream cut short",
       [](auto &e, auto &) {
         const std::string whole = qs_test::RawDeflate(kModule);
         // Dropping the last two bytes leaves the stream without its end, so the adapter itself
         // fails.
         e[1].payload = whole.substr(0, whole.size() - 2);
       },
       6},
      {"stored entry with a wrong CRC", [](auto &e, auto &) { e[0].crc = qs_test::Crc32(e[0].data) ^ 1; }, 7},
      {"deflated entry with a wrong CRC", [](auto &e, auto &) { e[1].crc = 0; }, 7},
  };
  for (const auto &c : cases) {
    std::vector<ZipEntry> entries = StandardEntries(kModule);
    ZipLayout layout;
    c.shape(entries, layout);
    // Each refusal also passes through CodeOf's check that the package stayed empty.
    EXPECT_EQ(CodeOf(BuildZip(entries, layout)), c.code) << c.label;
  }
}

TEST(ZipReader, ChecksSizesAndTheAdapterInOrder) {
  // 21 bytes cannot hold an end record, and 22 bytes of 'P' contain no end signature.
  EXPECT_EQ(CodeOf(std::string(21, 'P')), 2);
  EXPECT_EQ(CodeOf(std::string(22, 'P')), 2);
  // One byte over the 8,388,608-byte limit is refused as too large before any structure is read.
  EXPECT_EQ(CodeOf(std::string(8388609, '\0')), 3);

  // Without an adapter a deflated package needs one; a malformed one is malformed first.
  std::vector<ZipEntry> entries = StandardEntries(kModule);
  EXPECT_EQ(CodeOf(BuildZip(entries), nullptr), 5);
  EXPECT_EQ(CodeOf(BuildZip(entries, {.trailer = "x"}), nullptr), 2);
  entries[1].deflate = false;
  // With the module stored, no entry needs an adapter, so a null adapter is accepted.
  EXPECT_EQ(CodeOf(BuildZip(entries), nullptr), 0);

  // The end record may sit behind a comment of up to 65,535 bytes, no further.
  EXPECT_EQ(CodeOf(BuildZip(entries, {.comment = std::string(65535, 'c')})), 0);
  // One byte after a maximal comment places the record 65,536 bytes before the end, outside the
  // search window, and its comment length no longer matches.
  ZipLayout too_far{.comment = std::string(65535, 'c'), .trailer = "c"};
  EXPECT_EQ(CodeOf(BuildZip(entries, too_far)), 2);
}

TEST(ZipReader, RefusesAbsentInputAndAResultStillInUse) {
  const std::string zip = BuildZip(StandardEntries(kModule));
  const auto *bytes = reinterpret_cast<const uint8_t *>(zip.data());
  int code = -1;
  PluginZipPackage out{};
  // Null input and null out both give a bad-argument code of 1.
  EXPECT_FALSE(qs_plugin_zip_read(nullptr, zip.size(), qs_plugin_zip_raw_inflate, nullptr, &out, &code));
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(qs_plugin_zip_read(bytes, zip.size(), qs_plugin_zip_raw_inflate, nullptr, nullptr, &code));
  EXPECT_EQ(code, 1);

  ASSERT_TRUE(qs_plugin_zip_read(bytes, zip.size(), qs_plugin_zip_raw_inflate, nullptr, &out, &code));
  const PluginZipPackage held = out;
  // A second read into a package that still holds storage is refused and leaves it byte for byte
  // unchanged.
  EXPECT_FALSE(qs_plugin_zip_read(bytes, zip.size(), qs_plugin_zip_raw_inflate, nullptr, &out, &code));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(std::memcmp(&held, &out, sizeof out), 0);
  qs_plugin_zip_clear(&out);

  // has_icon alone is enough to make out count as in use.
  PluginZipPackage flag_only{};
  flag_only.has_icon = 1;
  EXPECT_FALSE(qs_plugin_zip_read(bytes, zip.size(), qs_plugin_zip_raw_inflate, nullptr, &flag_only, &code));
  EXPECT_EQ(code, 1);
}

TEST(ZipReader, ErrorTexts) {
  const char *texts[] = {"OK",
                         "Invalid input or output is not empty",
                         "Invalid, unsupported or ambiguous ZIP32 package",
                         "ZIP package exceeds a byte limit",
                         "Cannot allocate bounded package buffer",
                         "Raw DEFLATE adapter is required",
                         "Invalid DEFLATE stream or byte count",
                         "ZIP payload CRC does not match"};
  // Codes 0 to 7 map to these texts in order.
  for (int code = 0; code < 8; ++code) {
    EXPECT_STREQ(qs_plugin_zip_error_text(code), texts[code]);
  }
  EXPECT_STREQ(qs_plugin_zip_error_text(8), "Unknown ZIP error");
  EXPECT_STREQ(qs_plugin_zip_error_text(-1), "Unknown ZIP error");
}

TEST(ZipRawInflate, InflatesOneWholeStreamOnly) {
  const std::string text(5000, 'q');
  const std::string stream = qs_test::RawDeflate(text);
  const auto *src = reinterpret_cast<const uint8_t *>(stream.data());
  // One spare byte beyond the text, just as the reader allots.
  std::vector<uint8_t> dst(text.size() + 1);
  // Nonzero starting values show that the adapter writes both counts.
  size_t consumed = 99, produced = 99;
  ASSERT_EQ(qs_plugin_zip_raw_inflate(nullptr, src, stream.size(), dst.data(), dst.size(), &consumed, &produced), 1);
  EXPECT_EQ(consumed, stream.size());
  EXPECT_EQ(produced, text.size());

  // Bytes after the stream's end are left unconsumed; the reader then refuses the entry.
  const std::string padded = stream + "tail";
  // Reaching the stream's end counts as success even with input left over.
  ASSERT_EQ(qs_plugin_zip_raw_inflate(nullptr, reinterpret_cast<const uint8_t *>(padded.data()),
                                      padded.size(), dst.data(), dst.size(), &consumed, &produced), 1);
  EXPECT_EQ(consumed, stream.size());

  // Too little room, a stream cut short, or a size above 32 bits: no success.
  EXPECT_EQ(qs_plugin_zip_raw_inflate(nullptr, src, stream.size(), dst.data(), text.size() - 1, &consumed, &produced), 0);
  EXPECT_EQ(qs_plugin_zip_raw_inflate(nullptr, src, stream.size() - 1, dst.data(), dst.size(), &consumed, &produced), 0);
  EXPECT_EQ(qs_plugin_zip_raw_inflate(nullptr, src, size_t{1} << 32, dst.data(), dst.size(), &consumed, &produced), 0);
  EXPECT_EQ(qs_plugin_zip_raw_inflate(nullptr, src, stream.size(), dst.data(), size_t{1} << 32, &consumed, &produced), 0);
  // Every failure zeroes both counts, whatever an earlier call left in them.
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(produced, 0u);
}

}  // namespace
