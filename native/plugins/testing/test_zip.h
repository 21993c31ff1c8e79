// Builds ZIP packages byte by byte for tests, fuzz seeds and benchmarks, including the
// malformed ones: every field the reader checks can be set apart from the data it describes.
#ifndef QS_PLUGIN_NATIVE_TEST_ZIP_H
#define QS_PLUGIN_NATIVE_TEST_ZIP_H

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qs_test {

inline std::string RawDeflate(const std::string &data, int level = 6) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  return out;
}

inline uint32_t Crc32(const std::string &data) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef *>(data.data()), data.size()));
}

struct ZipEntry {
  std::string name;
  std::string data;  // uncompressed
  bool deflate = false;
  uint16_t flags = 0;
  uint16_t method_override = 0xFFFF;  // else 0 or 8 from deflate
  uint32_t external = 0;
  std::string central_extra;
  std::string local_extra;
  bool descriptor = false;  // sets flag 0x0008 and writes a data descriptor after the data
  bool descriptor_signature = true;
  std::optional<uint32_t> descriptor_crc;
  std::optional<std::string> payload;  // the bytes written as data, else stored or deflated data
  std::optional<uint32_t> crc;         // recorded CRC-32, else the data's
  std::optional<uint32_t> size;        // recorded uncompressed size, else the data's
  std::optional<std::string> local_name;
  std::optional<uint16_t> local_flags;
  std::optional<uint32_t> local_crc;
  uint16_t disk_start = 0;
  std::string gap_after;  // bytes between this entry and the next one
};

struct ZipLayout {
  std::string prefix;            // before the first entry
  std::string before_directory;  // between the last entry and the central directory
  std::string comment;
  int comment_length_delta = 0;  // added to the recorded comment length
  std::optional<uint16_t> entry_count;
  uint16_t disk = 0;
  std::string trailer;  // after the end record
};

namespace detail {
inline void Put16(std::string &out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
}  // namespace detail

inline std::string BuildZip(const std::vector<ZipEntry> &entries, const ZipLayout &layout = {}) {
  using detail::Put16;
  using detail::Put32;
  std::string out = layout.prefix;
  std::string directory;
  for (const ZipEntry &e : entries) {
    const std::string payload = e.payload ? *e.payload : (e.deflate ? RawDeflate(e.data) : e.data);
    const uint16_t method = e.method_override != 0xFFFF ? e.method_override : (e.deflate ? 8 : 0);
    const uint16_t flags = static_cast<uint16_t>(e.flags | (e.descriptor ? 0x0008 : 0));
    const uint32_t crc = e.crc ? *e.crc : Crc32(e.data);
    const uint32_t size = e.size ? *e.size : static_cast<uint32_t>(e.data.size());
    const uint32_t compressed = static_cast<uint32_t>(payload.size());
    const std::string local_name = e.local_name ? *e.local_name : e.name;
    const uint32_t offset = static_cast<uint32_t>(out.size());

    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, e.local_flags ? *e.local_flags : flags);
    Put16(out, method);
    Put32(out, 0);  // time and date
    Put32(out, e.descriptor ? 0 : (e.local_crc ? *e.local_crc : crc));
    Put32(out, e.descriptor ? 0 : compressed);
    Put32(out, e.descriptor ? 0 : size);
    Put16(out, static_cast<uint32_t>(local_name.size()));
    Put16(out, static_cast<uint32_t>(e.local_extra.size()));
    out += local_name + e.local_extra + payload;
    if (e.descriptor) {
      if (e.descriptor_signature) {
        Put32(out, 0x08074B50);
      }
      Put32(out, e.descriptor_crc ? *e.descriptor_crc : crc);
      Put32(out, compressed);
      Put32(out, size);
    }
    out += e.gap_after;

    Put32(directory, 0x02014B50);
    Put16(directory, 0x031E);  // made by Unix
    Put16(directory, 20);
    Put16(directory, flags);
    Put16(directory, method);
    Put32(directory, 0);
    Put32(directory, crc);
    Put32(directory, compressed);
    Put32(directory, size);
    Put16(directory, static_cast<uint32_t>(e.name.size()));
    Put16(directory, static_cast<uint32_t>(e.central_extra.size()));
    Put16(directory, 0);  // comment
    Put16(directory, e.disk_start);
    Put16(directory, 0);  // internal attributes
    Put32(directory, e.external);
    Put32(directory, offset);
    directory += e.name + e.central_extra;
  }
  out += layout.before_directory;
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  const uint16_t count =
      layout.entry_count ? *layout.entry_count : static_cast<uint16_t>(entries.size());
  Put32(out, 0x06054B50);
  Put16(out, layout.disk);
  Put16(out, layout.disk);
  Put16(out, count);
  Put16(out, count);
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, directory_offset);
  Put16(out, static_cast<uint32_t>(static_cast<int>(layout.comment.size()) + layout.comment_length_delta));
  out += layout.comment + layout.trailer;
  return out;
}

// One extra-field block.
inline std::string ExtraBlock(uint16_t id, const std::string &data) {
  std::string out;
  detail::Put16(out, id);
  detail::Put16(out, static_cast<uint32_t>(data.size()));
  return out + data;
}

// A Unicode-path block naming `name`, as a well-formed writer adds it.
inline std::string UnicodePathBlock(const std::string &name, uint8_t version = 1) {
  std::string data(1, static_cast<char>(version));
  detail::Put32(data, Crc32(name));
  return ExtraBlock(0x7075, data + name);
}

inline const std::string kManifestText = R"({"schemaVersion":2,"pluginId":"com.example.demo"})";

// The usual package: a stored manifest, a deflated module and, if asked, a stored icon.
inline std::vector<ZipEntry> StandardEntries(const std::string &module, bool icon = false) {
  std::vector<ZipEntry> entries = {{.name = "manifest.json", .data = kManifestText},
                                   {.name = "plugin.wasm", .data = module, .deflate = true}};
  if (icon) {
    entries.push_back({.name = "assets/icon.png", .data = std::string("\x89PNG\r\n\x1a\n", 8)});
  }
  return entries;
}

inline std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

}  // namespace qs_test

#endif
