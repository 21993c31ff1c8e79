/*
 * Exercises qs_wasm_validate_module with modules assembled byte by byte from helpers that mirror
 * the binary format: LEB128 numbers, length-prefixed names, counted vectors, function types,
 * imports, exports and sections, joined after the preamble by module. Fixtures give a minimal
 * valid module and a variant declaring the six host signatures. Each test passes labelled cases to
 * expect_all, so a failure names its case. Together they cover accepted layouts, framing errors,
 * malformed numbers, names and types, imports outside the host contract, broken entries, and the
 * exact table and size limits.
 */
#include "wasm_module_validator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t I32 = 0x7F, I64 = 0x7E, F32 = 0x7D, F64 = 0x7C, V128 = 0x7B, FUNCREF = 0x70,
                  EXTERNREF = 0x6F;

// Minimal unsigned LEB128 with seven bits per byte and the high bit set on all but the last: 300
// gives 0xAC 0x02, and 0 gives one zero byte.
Bytes leb(uint32_t v) {
  Bytes out;
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    out.push_back(v != 0 ? byte | 0x80 : byte);
  } while (v != 0);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Writes only the length and the bytes, with no UTF-8 check, so tests can build invalid names.
Bytes name(const std::string &text) {
  return cat({leb(static_cast<uint32_t>(text.size())), Bytes(text.begin(), text.end())});
}

Bytes vec(const std::vector<Bytes> &items) {
  Bytes out = leb(static_cast<uint32_t>(items.size()));
  for (const Bytes &item : items) {
    out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

// 0x60 is the only function-type form the validator accepts.
Bytes functype(const Bytes &params, const Bytes &results) {
  return cat({{0x60}, leb(static_cast<uint32_t>(params.size())), params,
              leb(static_cast<uint32_t>(results.size())), results});
}

// Kind byte 0 makes it a function import; type is an index into the module's type section.
Bytes host_import(const std::string &field, uint32_t type) {
  return cat({name(QS_PLUGIN_HOST_MODULE), name(field), {0x00}, leb(type)});
}

Bytes export_entry(const std::string &export_name, uint8_t kind, uint32_t index) {
  return cat({name(export_name), {kind}, leb(index)});
}

// The size is the LEB128 of the content's length, so the section frames its content exactly.
Bytes section(uint8_t id, const Bytes &content) {
  return cat({{id}, leb(static_cast<uint32_t>(content.size())), content});
}

// Sections are emitted in the order given, so each test controls section order itself.
Bytes module(std::initializer_list<Bytes> sections) {
  return cat({{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00}, cat(sections)});
}

// Type 0 is the entry's () -> i32; a body of i32.const 0.
const Bytes kEntryType = section(1, vec({functype({}, {I32})}));
// The one defined function uses type 0.
const Bytes kOneFunction = section(3, vec({leb(0)}));
// Exports function index 0, which with no imports is the one defined function.
const Bytes kEntryExport = section(7, vec({export_entry("quobi_run", 0, 0)}));
// One body of size 4 with no locals; the validator checks only its section's size and place.
const Bytes kCode = section(10, vec({Bytes{0x04, 0x00, 0x41, 0x00, 0x0B}}));

// Sections 1, 3, 7 and 10, in the required order.
Bytes minimal() { return module({kEntryType, kOneFunction, kEntryExport, kCode}); }

// Types 0..5 are the six host signatures, type 6 the entry's.
Bytes host_types() {
  // The order matches the rows of the host table, so host_import(field, i) pairs each field with
  // its own signature.
  return section(1, vec({functype({}, {I64}), functype({I64}, {I32}), functype({I64}, {I64}),
                         functype({I64, I32}, {}), functype({I64, I64}, {}),
                         functype({I64}, {}), functype({}, {I32})}));
}

// The one defined function, of type 6, follows the imports, so its index equals imports.size(); a
// smaller entry_index points at an import. No code section is added.
Bytes with_imports(const std::vector<Bytes> &imports, uint32_t entry_index) {
  return module({host_types(), section(2, vec(imports)), section(3, vec({leb(6)})),
                 section(7, vec({export_entry("quobi_run", 0, entry_index)}))});
}

bool valid(const Bytes &bytes) { return qs_wasm_validate_module(bytes.data(), bytes.size()); }

struct Case {
  const char *what;
  Bytes bytes;
};

void expect_all(const std::vector<Case> &cases, bool expected) {
  for (const Case &c : cases) {
    EXPECT_EQ(valid(c.bytes), expected) << c.what;
  }
}

TEST(WasmModuleValidator, AcceptsModulesThatKeepTheContract) {
  const Bytes all_six = with_imports(
      {host_import("input_length", 0), host_import("input_load_u8", 1), host_import("alloc", 2),
       host_import("store_u8", 3), host_import("output_set", 4), host_import("error_set", 5)},
      6);
  // The content is a name and three bytes, which the validator never reads.
  const Bytes custom = section(0, cat({name("note"), Bytes{1, 2, 3}}));
  // Each size-only section appears once in place order, with data count between element and code
  // and data last. Only the quobi_run export is checked, so the table export's index 99 passes.
  const Bytes other_sections = module({
      kEntryType,
      kOneFunction,
      section(4, vec({Bytes{FUNCREF, 0x00, 0x01}})),  // table
      section(5, vec({Bytes{0x00, 0x01}})),           // memory
      section(6, vec({Bytes{I32, 0x00, 0x41, 0x00, 0x0B}})),  // global
      section(7, vec({export_entry("quobi_run", 0, 0), export_entry("memory", 2, 0),
                      export_entry("", 3, 0), export_entry("table", 1, 99)})),
      section(8, leb(0)),                             // start
      section(9, Bytes{0xFF, 0xFF}),                  // element: not examined
      section(12, leb(0)),                            // data count
      kCode,
      section(11, Bytes{0xFF}),                       // data: not examined
  });
  // Every accepted value type may appear in some signature, within the count limits.
  const Bytes wide_types = module(
      {section(1, vec({functype({}, {I32}), functype(Bytes(64, I32), Bytes(16, I64)),
                       functype({F32, F64, V128, FUNCREF, EXTERNREF}, {V128})})),
       kOneFunction, kEntryExport});
  std::string long_utf8;
  // Each pass adds nine bytes, so fourteen passes give 126; "abcd" brings 130 and resize keeps
  // "ab", ending on a whole character at exactly the 128-byte name limit.
  while (long_utf8.size() < 124) {
    long_utf8 += "\xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E";  // 2-, 3- and 4-byte sequences
  }
  long_utf8 += "abcd";
  long_utf8.resize(128);

  // Accepted: a code section is optional; one field may be imported twice, since only export names
  // are checked for repeats; custom sections may sit anywhere and repeat; wide_types reaches
  // exactly 64 parameters and 16 results using every accepted value type; and a padded count, 0x81
  // 0x80 0x80 0x80 0x00, is read as 1.
  expect_all(
      {
          {"minimal", minimal()},
          {"no code section at all", module({kEntryType, kOneFunction, kEntryExport})},
          {"all six imports", all_six},
          {"one field imported twice",
           with_imports({host_import("alloc", 2), host_import("alloc", 2)}, 2)},
          {"custom sections everywhere",
           module({custom, kEntryType, custom, kOneFunction, section(0, name("")), kEntryExport,
                   kCode, custom})},
          {"other sections by size", other_sections},
          {"wide types", wide_types},
          {"128-byte UTF-8 export name",
           module({kEntryType, kOneFunction,
                   section(7, vec({export_entry("quobi_run", 0, 0),
                                   export_entry(long_utf8, 0, 0)}))})},
          {"five-byte counts",
           module({section(1, cat({Bytes{0x81, 0x80, 0x80, 0x80, 0x00}, functype({}, {I32})})),
                   kOneFunction, kEntryExport})},
      },
      true);
}

TEST(WasmModuleValidator, RefusesTheWrongFrame) {
  Bytes wrong_magic = minimal();
  // Byte 1 lies inside the magic.
  wrong_magic[1] = 'b';
  Bytes version_two = minimal();
  // Byte 4 is the first byte of the version.
  version_two[4] = 2;
  Bytes trailing = minimal();
  // A lone zero byte after the last section is read as a custom section id with no size.
  trailing.push_back(0x00);

  // Refused: the preamble alone is under the nine-byte minimum, and an empty custom section still
  // leaves no entry; identifier 13 is past 12; the appended custom section claims five bytes with
  // two left; 0x80 announces a size byte that never comes; a second type section, a function
  // section before imports, and data count after code or after data all fail the strictly rising
  // place.
  expect_all(
      {
          {"preamble alone", module({})},
          {"preamble and one empty custom section", module({section(0, name(""))})},
          {"wrong magic", wrong_magic},
          {"version 2", version_two},
          {"section identifier 13", module({kEntryType, section(13, {}), kOneFunction})},
          {"section larger than the module",
           cat({minimal(), Bytes{0x00, 0x05, 0x01, 0x61}})},
          {"a single byte after the last section", trailing},
          {"section size cut short", cat({minimal(), Bytes{0x00, 0x80}})},
          {"type section twice", module({kEntryType, kEntryType, kOneFunction, kEntryExport})},
          {"function before import",
           module({host_types(), section(3, vec({leb(6)})),
                   section(2, vec({host_import("alloc", 2)})),
                   section(7, vec({export_entry("quobi_run", 0, 1)}))})},
          {"code before data count",
           module({kEntryType, kOneFunction, kEntryExport, kCode, section(12, leb(0))})},
          {"data count after data",
           module({kEntryType, kOneFunction, kEntryExport, section(11, leb(0)),
                   section(12, leb(0))})},
      },
      false);
  EXPECT_FALSE(qs_wasm_validate_module(nullptr, 9));
  const Bytes good = minimal();
  // The first eight bytes are only the preamble, below the nine-byte minimum.
  EXPECT_FALSE(qs_wasm_validate_module(good.data(), 8));
}

TEST(WasmModuleValidator, RefusesBrokenNumbersNamesAndTypes) {
  auto with_type = [](const Bytes &type) {
    return module({section(1, vec({functype({}, {I32}), type})), kOneFunction, kEntryExport});
  };
  auto with_export_name = [](const Bytes &raw_name) {
    return module({kEntryType, kOneFunction,
                   section(7, vec({export_entry("quobi_run", 0, 0),
                                   cat({raw_name, Bytes{0x00, 0x00}})}))});
  };
  auto raw = [](std::initializer_list<uint8_t> bytes) {
    return cat({leb(static_cast<uint32_t>(bytes.size())), Bytes(bytes)});
  };
  // Each case breaks one rule: a fifth count byte of 0x10 or a sixth count byte, a form other than
  // 0x60, one parameter or result past the limits, a byte that is not a value type, a spare byte
  // after a section's last item, or a 129-byte name. The raw names carry their true length, so
  // only the UTF-8 check can refuse them. The last section holds a count of 1 and a name length of
  // 9 but only one byte.
  expect_all(
      {
          {"fifth LEB byte above 15",
           module({section(1, cat({Bytes{0x81, 0x80, 0x80, 0x80, 0x10}, functype({}, {I32})})),
                   kOneFunction, kEntryExport})},
          {"six-byte LEB",
           module({section(1, cat({Bytes{0x81, 0x80, 0x80, 0x80, 0x80, 0x00},
                                   functype({}, {I32})})),
                   kOneFunction, kEntryExport})},
          {"type form 0x5F", with_type(Bytes{0x5F, 0x00, 0x00})},
          {"65 parameters", with_type(functype(Bytes(65, I32), {}))},
          {"17 results", with_type(functype({}, Bytes(17, I32)))},
          {"block type 0x40 as a value type", with_type(functype({0x40}, {}))},
          {"trailing byte inside the type section",
           module({section(1, cat({vec({functype({}, {I32})}), Bytes{0x00}})), kOneFunction,
                   kEntryExport})},
          {"trailing byte inside the export section",
           module({kEntryType, kOneFunction,
                   section(7, cat({vec({export_entry("quobi_run", 0, 0)}), Bytes{0x00}}))})},
          {"export name of 129 bytes", with_export_name(name(std::string(129, 'a')))},
          {"byte 0xFF", with_export_name(raw({'a', 0xFF}))},
          {"overlong NUL", with_export_name(raw({0xC0, 0x80}))},
          {"overlong three-byte form", with_export_name(raw({0xE0, 0x9F, 0xBF}))},
          {"surrogate", with_export_name(raw({0xED, 0xA0, 0x80}))},
          {"above U+10FFFF", with_export_name(raw({0xF4, 0x90, 0x80, 0x80}))},
          {"sequence cut by the name's end", with_export_name(raw({'a', 0xE2, 0x82}))},
          {"name longer than its section",
           module({kEntryType, kOneFunction, section(7, Bytes{0x01, 0x09, 'q'})})},
      },
      false);
}

TEST(WasmModuleValidator, RefusesImportsOutsideTheHostContract) {
  // A well-formed function import of alloc's type, but from a module other than
  // QS_PLUGIN_HOST_MODULE.
  const Bytes other_module = cat({name("env"), name("alloc"), Bytes{0x00}, leb(2)});
  // Kinds other than 0 are refused before the field is looked at.
  const Bytes memory_import =
      cat({name(QS_PLUGIN_HOST_MODULE), name("memory"), Bytes{0x02, 0x00, 0x01}});
  const Bytes global_import =
      cat({name(QS_PLUGIN_HOST_MODULE), name("input_length"), Bytes{0x03, I64, 0x00}});
  // Type 0 gives alloc one i32 parameter; the entry is function 1, after the single import.
  const Bytes alloc_i32 = module({section(1, vec({functype({I32}, {I32}), functype({}, {I32})})),
                                  section(2, vec({host_import("alloc", 0)})),
                                  section(3, vec({leb(1)})),
                                  section(7, vec({export_entry("quobi_run", 0, 1)}))});
  // Refused: alloc taking i32; input_length given alloc's one-parameter type; store_u8 whose
  // counts match but whose parameter bytes differ; an unknown field; a field keeping its trailing
  // zero, six bytes against five; another module name; memory and global imports; type index 7
  // when host_types defines 0 to 6; and 65 imports, one over the limit although the entry index
  // would match.
  expect_all(
      {
          {"alloc as (i32) -> i32", alloc_i32},
          {"input_length with the signature of alloc", with_imports({host_import("input_length", 2)}, 1)},
          {"store_u8 with its parameters swapped",
           module({section(1, vec({functype({I32, I64}, {}), functype({}, {I32})})),
                   section(2, vec({host_import("store_u8", 0)})), section(3, vec({leb(1)})),
                   section(7, vec({export_entry("quobi_run", 0, 1)}))})},
          {"unknown field", with_imports({host_import("print", 5)}, 1)},
          {"field with a trailing zero", with_imports({host_import(std::string("alloc\0", 6), 2)}, 1)},
          {"another module", with_imports({other_module}, 1)},
          {"imported memory", with_imports({memory_import}, 0)},
          {"imported global", with_imports({global_import}, 0)},
          {"type index past the types", with_imports({host_import("alloc", 7)}, 1)},
          {"65 imports", with_imports(std::vector<Bytes>(65, host_import("alloc", 2)), 65)},
      },
      false);
  // Exactly 64 imports are accepted, with the entry at function 64.
  EXPECT_TRUE(valid(with_imports(std::vector<Bytes>(64, host_import("alloc", 2)), 64)));
}

TEST(WasmModuleValidator, RefusesABrokenEntry) {
  auto entry_of_type = [](const Bytes &type) {
    return module({section(1, vec({type})), kOneFunction, kEntryExport});
  };
  auto exports = [](const std::vector<Bytes> &entries) {
    // Two defined functions of type 0 and no imports, so indices 0 and 1 are both valid functions.
    return module({kEntryType, section(3, vec({leb(0), leb(0)})), section(7, vec(entries))});
  };
  // Refused: every entry signature other than () -> i32; no quobi_run export; the entry exported
  // with kind 1; index 2, equal to the function count; index 1, the second import; a name exported
  // twice, whether quobi_run or empty; a function of type 1 when only type 0 exists; and functions
  // with no type section, where type_count stays 0.
  expect_all(
      {
          {"() -> i64", entry_of_type(functype({}, {I64}))},
          {"(i32) -> i32", entry_of_type(functype({I32}, {I32}))},
          {"() -> (i32, i32)", entry_of_type(functype({}, {I32, I32}))},
          {"() -> ()", entry_of_type(functype({}, {}))},
          {"no export", module({kEntryType, kOneFunction, kCode})},
          {"other exports only", exports({export_entry("run", 0, 0)})},
          {"entry exported as a table", exports({export_entry("quobi_run", 1, 0)})},
          {"entry index past the functions", exports({export_entry("quobi_run", 0, 2)})},
          {"entry is an imported function",
           with_imports({host_import("alloc", 2), host_import("input_length", 0)}, 1)},
          {"entry exported twice",
           exports({export_entry("quobi_run", 0, 0), export_entry("quobi_run", 0, 1)})},
          {"empty name exported twice",
           exports({export_entry("", 0, 0), export_entry("quobi_run", 0, 0),
                    export_entry("", 0, 1)})},
          {"function type index past the types",
           module({kEntryType, section(3, vec({leb(1)})), kEntryExport})},
          {"functions without types", module({kOneFunction, kEntryExport})},
      },
      false);
  // Names that differ only in length are different names.
  EXPECT_TRUE(valid(exports({export_entry("quobi_run", 0, 0), export_entry("quobi_ru", 0, 1)})));
}

TEST(WasmModuleValidator, HoldsTheTableLimitsExactly) {
  auto types = [](uint32_t count) {
    // Every type is () -> i32, so the entry's type 0 is valid at any count.
    return module({section(1, vec(std::vector<Bytes>(count, functype({}, {I32})))), kOneFunction,
                   kEntryExport});
  };
  auto functions = [](uint32_t count) {
    return module({kEntryType, section(3, vec(std::vector<Bytes>(count, leb(0)))), kEntryExport});
  };
  auto exports = [](uint32_t count) {
    std::vector<Bytes> entries = {export_entry("quobi_run", 0, 0)};
    for (uint32_t i = 1; i < count; ++i) {
      // Distinct names keep the duplicate check from refusing the larger counts.
      entries.push_back(export_entry("e" + std::to_string(i), 0, 0));
    }
    return module({kEntryType, kOneFunction, section(7, vec(entries))});
  };
  EXPECT_TRUE(valid(types(4096)));
  EXPECT_FALSE(valid(types(4097)));
  EXPECT_TRUE(valid(functions(65536)));
  // 65537 defined functions is one past the function space.
  EXPECT_FALSE(valid(functions(65537)));
  // Imports count against the same function space.
  EXPECT_FALSE(valid(module({host_types(), section(2, vec({host_import("alloc", 2)})),
                             section(3, vec(std::vector<Bytes>(65536, leb(6)))),
                             section(7, vec({export_entry("quobi_run", 0, 1)}))})));
  EXPECT_TRUE(valid(exports(256)));
  EXPECT_FALSE(valid(exports(257)));
}

TEST(WasmModuleValidator, HoldsTheModuleSizeLimit) {
  // Pads a valid module with one custom section up to an exact total size.
  auto padded_to = [](size_t total) {
    Bytes m = minimal();
    size_t room = total - m.size() - 1 - 4;  // id byte and a four-byte padded size
    uint32_t n = static_cast<uint32_t>(room);
    m.push_back(0x00);
    // Continuation bits on the first three bytes keep the size exactly four bytes long, so room is
    // known before n; four bytes hold sizes up to 2^28 - 1.
    m.insert(m.end(), {static_cast<uint8_t>((n & 0x7F) | 0x80),
                       static_cast<uint8_t>(((n >> 7) & 0x7F) | 0x80),
                       static_cast<uint8_t>(((n >> 14) & 0x7F) | 0x80),
                       static_cast<uint8_t>((n >> 21) & 0x7F)});
    // The custom section's content is zero bytes, which the validator does not read.
    m.resize(total, 0);
    return m;
  };
  EXPECT_EQ(padded_to(4194304).size(), 4194304u);
  EXPECT_TRUE(valid(padded_to(4194304)));
  // One byte over the 4194304-byte limit.
  EXPECT_FALSE(valid(padded_to(4194305)));
}

}  // namespace
