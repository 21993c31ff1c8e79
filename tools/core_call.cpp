// quobi-core-call: calls one JSON operation of the core with a request and prints the reply.
//   quobi-core-call crop_rect '{"sourceWidth":100,"sourceHeight":100,"x":0,"y":0,"width":5,"height":5}'
// The request may also come from standard input when it is "-".
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "quobi/core.h"

namespace {

using JsonOperation = CoreString (*)(CoreString);

struct Operation {
  const char *name;
  JsonOperation call;
};

const Operation kOperations[] = {
    {"crop_rect", crop_rect},
    {"image_apply", image_apply},
    {"image_create", image_create},
    {"image_finalize", image_finalize},
    {"image_selection", image_selection},
    {"export_profile", export_profile},
    {"edit_plan", edit_plan},
    {"shortcut_bindings_resolve", shortcut_bindings_resolve},
};

std::u16string utf16(const std::string &in) {
  std::u16string out;
  for (size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    char32_t cp = c;
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    if (len > 1) {
      cp = c & (0x7F >> len);
      for (size_t k = 1; k < len && i + k < in.size(); ++k) cp = (cp << 6) | (in[i + k] & 0x3F);
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf8(const uint16_t *units, int32_t count) {
  std::string out;
  for (int32_t i = 0; i < count; ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      out += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
  }
  return out;
}

int usage() {
  std::fprintf(stderr, "usage: quobi-core-call OPERATION REQUEST|-\noperations:");
  for (const Operation &op : kOperations) std::fprintf(stderr, " %s", op.name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) return usage();
  const Operation *operation = nullptr;
  for (const Operation &op : kOperations) {
    if (std::strcmp(op.name, argv[1]) == 0) operation = &op;
  }
  if (operation == nullptr) return usage();
  std::string request = argv[2];
  if (request == "-") request.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

  core_init();
  std::u16string units = utf16(request);
  CoreString text = core_make_string(static_cast<int32_t>(units.size()));
  std::copy(units.begin(), units.end(), text);
  CoreString reply = operation->call(text);
  int32_t count;
  std::memcpy(&count, reinterpret_cast<const char *>(reply) - 4, 4);
  std::printf("%s\n", utf8(reply, count).c_str());
  core_release(reply);
  core_release(text);
  return 0;
}
