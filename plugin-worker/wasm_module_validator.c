/*
 * Checks a WebAssembly binary against the plug-in contract without running it. After the size and
 * preamble checks, read_sections walks every section, enforces their order, and passes the type,
 * import, function and export sections to their readers, each bounded to that section's bytes and
 * required to consume them exactly. The readers fill one Validation record in that order: types,
 * then imports matched against the host signature table, then defined functions, then exports,
 * which locate the entry. The caller finally checks the entry's signature and frees the two tables
 * the readers allocated.
 */
#include "wasm_module_validator.h"

#include <stdlib.h>
#include <string.h>

#include "worker_text.h"

enum {
  kMinModuleSize = 9, /* the preamble alone is not a plug-in */
  /* Counts the whole module, preamble included. */
  kMaxModuleSize = 4194304,
  kMaxTypes = 4096,
  /* kMaxParams and kMaxResults also size FuncType's arrays, so read_value_types may fill up to
     these limits. */
  kMaxParams = 64,
  kMaxResults = 16,
  kMaxImports = 64,
  kMaxFunctions = 65536,
  kMaxExports = 256,
  kMaxNameBytes = 128,
};

enum {
  kValI32 = 0x7F,
  kValI64 = 0x7E,
};

/* Counts never exceed the array lengths, because read_value_types refuses any larger count. */
typedef struct FuncType {
  uint8_t param_count;
  uint8_t result_count;
  uint8_t params[kMaxParams];
  uint8_t results[kMaxResults];
} FuncType;

/* A bounded view of the bytes still to be read: a section's content or the module's tail. */
typedef struct Reader {
  const uint8_t *pos;
  const uint8_t *end;
} Reader;

/* Points into the caller's module bytes rather than holding a copy, so it is only meaningful
   during validation. */
typedef struct Name {
  const uint8_t *bytes;
  uint32_t length;
} Name;

/* The tables are sized by the counts the module declares, so a small module costs little. */
typedef struct Validation {
  FuncType *types;
  uint32_t type_count;
  /* The function index space: imported functions first, then the defined ones. Only the
   * defined functions' types are kept, since the entry may never be an import. */
  uint32_t imported_count;
  uint32_t *defined_types;
  uint32_t function_count;
  /* Sized to kMaxExports, the same limit read_export_section puts on the count, so every export
     name fits. */
  Name exports[kMaxExports];
  uint32_t export_count;
  bool has_entry;
  /* Index into the whole function space; subtracting imported_count gives its slot in
     defined_types. */
  uint32_t entry_function;
} Validation;

static bool read_byte(Reader *r, uint8_t *out) {
  if (r->pos >= r->end) {
    return false;
  }
  *out = *r->pos++;
  return true;
}

/* Unsigned LEB128 of at most 32 bits: five bytes at most, the fifth no more than 15. */
static bool read_u32(Reader *r, uint32_t *out) {
  uint32_t value = 0;
  for (unsigned i = 0; i < 5; ++i) {
    uint8_t byte;
    if (!read_byte(r, &byte)) {
      return false;
    }
    /* The fifth byte carries bits 28 to 31, so a value above 15 would overflow 32 bits or carry a
       continuation bit. Padded forms such as 0x81 0x80 0x80 0x80 0x00 are still read as 1. */
    if (i == 4 && byte > 15) {
      return false;
    }
    value |= (uint32_t)(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      *out = value;
      return true;
    }
  }
  return false;
}

static bool valid_utf8(const uint8_t *s, uint32_t n) {
  uint32_t i = 0;
  while (i < n) {
    /* A zero length means the bytes at i do not begin a character accepted within the n - i bytes
       left, which ends the scan. */
    size_t used = qs_utf8_character_length(s + i, n - i);
    if (used == 0) {
      return false;
    }
    i += (uint32_t)used;
  }
  return true;
}

static bool read_name(Reader *r, Name *out) {
  uint32_t length;
  /* The length is checked against the bytes left before valid_utf8 reads them. */
  if (!read_u32(r, &length) || length > kMaxNameBytes ||
      length > (size_t)(r->end - r->pos)) {
    return false;
  }
  if (!valid_utf8(r->pos, length)) {
    return false;
  }
  out->bytes = r->pos;
  out->length = length;
  r->pos += length;
  return true;
}

static bool name_is(const Name *name, const char *text) {
  size_t n = strlen(text);
  /* Lengths are compared first, so a prefix such as "quobi_ru" does not match "quobi_run". */
  return name->length == n && memcmp(name->bytes, text, n) == 0;
}

static bool value_type(uint8_t byte) {
  switch (byte) {
    case 0x7F: /* i32 */
    case 0x7E: /* i64 */
    case 0x7D: /* f32 */
    case 0x7C: /* f64 */
    case 0x7B: /* v128 */
    case 0x70: /* funcref */
    case 0x6F: /* externref */
      return true;
    default:
      return false;
  }
}

static bool read_value_types(Reader *r, uint32_t limit, uint8_t *types, uint8_t *count) {
  uint32_t n;
  /* limit is at most 64, so the count fits the uint8_t it is narrowed to and the types array,
     sized to limit, is never overrun. */
  if (!read_u32(r, &n) || n > limit) {
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (!read_byte(r, &types[i]) || !value_type(types[i])) {
      return false;
    }
  }
  *count = (uint8_t)n;
  return true;
}

static bool read_type_section(Reader *r, Validation *v) {
  uint32_t count;
  if (!read_u32(r, &count) || count > kMaxTypes) {
    return false;
  }
  /* The table pointer is stored before any item is read, so a failure part-way still leaves it for
     qs_wasm_validate_module to free. */
  if (count > 0 && (v->types = malloc(sizeof(FuncType) * count)) == NULL) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    FuncType *t = &v->types[i];
    uint8_t form;
    if (!read_byte(r, &form) || form != 0x60 ||
        !read_value_types(r, kMaxParams, t->params, &t->param_count) ||
        !read_value_types(r, kMaxResults, t->results, &t->result_count)) {
      return false;
    }
  }
  v->type_count = count;
  return true;
}

typedef struct HostImport {
  const char *field;
  uint8_t param_count;
  uint8_t params[2];
  uint8_t result_count;
  uint8_t result;
} HostImport;

/* Each row gives a field name, its parameter types with zeros padding unused places, and at most
   one result. */
static const HostImport kHostImports[] = {
    {"input_length", 0, {0, 0}, 1, kValI64},
    {"input_load_u8", 1, {kValI64, 0}, 1, kValI32},
    {"alloc", 1, {kValI64, 0}, 1, kValI64},
    {"store_u8", 2, {kValI64, kValI32}, 0, 0},
    {"output_set", 2, {kValI64, kValI64}, 0, 0},
    {"error_set", 1, {kValI64, 0}, 0, 0},
};

static bool host_import_allowed(const Name *field, const FuncType *type) {
  for (size_t i = 0; i < sizeof kHostImports / sizeof kHostImports[0]; ++i) {
    const HostImport *h = &kHostImports[i];
    if (!name_is(field, h->field)) {
      continue;
    }
    /* The first row with the field's name decides; memcmp covers only param_count bytes, and
       results[0] is compared only when one result is expected. */
    return type->param_count == h->param_count &&
           memcmp(type->params, h->params, h->param_count) == 0 &&
           type->result_count == h->result_count &&
           (h->result_count == 0 || type->results[0] == h->result);
  }
  return false;
}

static bool read_import_section(Reader *r, Validation *v) {
  uint32_t count;
  if (!read_u32(r, &count) || count > kMaxImports) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    Name module, field;
    uint8_t kind;
    uint32_t type_index;
    /* Only function imports (kind 0) from QS_PLUGIN_HOST_MODULE pass, and their type index must
       fall inside the type table, which the section order requires to be read first. */
    if (!read_name(r, &module) || !read_name(r, &field) || !read_byte(r, &kind) || kind != 0 ||
        !name_is(&module, QS_PLUGIN_HOST_MODULE) || !read_u32(r, &type_index) ||
        type_index >= v->type_count || !host_import_allowed(&field, &v->types[type_index])) {
      return false;
    }
    /* Imports open the function index space, so the defined functions counted later follow them. */
    ++v->function_count;
  }
  v->imported_count = v->function_count;
  return true;
}

static bool read_function_section(Reader *r, Validation *v) {
  uint32_t count;
  /* At most 64 imports are counted here, so the subtraction cannot wrap; one import plus 65536
     defined functions is refused. */
  if (!read_u32(r, &count) || count > kMaxFunctions - v->function_count) {
    return false;
  }
  if (count > 0 && (v->defined_types = malloc(sizeof(uint32_t) * count)) == NULL) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type_index;
    if (!read_u32(r, &type_index) || type_index >= v->type_count) {
      return false;
    }
    /* defined_types[i] belongs to function index imported_count + i. */
    v->defined_types[i] = type_index;
    ++v->function_count;
  }
  return true;
}

static bool read_export_section(Reader *r, Validation *v) {
  uint32_t count;
  if (!read_u32(r, &count) || count > kMaxExports) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    Name name;
    uint8_t kind;
    uint32_t index;
    if (!read_name(r, &name) || !read_byte(r, &kind) || !read_u32(r, &index)) {
      return false;
    }
    /* Each name is compared with all earlier ones whatever their kind, so a repeated name is
       refused; at most 256 names each. */
    for (uint32_t k = 0; k < v->export_count; ++k) {
      if (v->exports[k].length == name.length &&
          memcmp(v->exports[k].bytes, name.bytes, name.length) == 0) {
        return false;
      }
    }
    v->exports[v->export_count++] = name;
    /* Only the entry's kind and index are checked; other exports are accepted whatever they point
       at. The function section precedes exports, so function_count is final here. */
    if (name_is(&name, "quobi_run")) {
      /* The entry must be one of the module's own functions, never a host import. */
      if (kind != 0 || index < v->imported_count || index >= v->function_count) {
        return false;
      }
      v->has_entry = true;
      v->entry_function = index;
    }
  }
  return true;
}

/* Place of a non-custom section in the required order: data count sits between elements and
 * code. */
static unsigned section_place(uint8_t id) {
  /* Maps ids to places that rise strictly in the required order: element is 9, data count 10, code
     11, data 12. */
  switch (id) {
    case 12:
      return 10;
    case 10:
      return 11;
    case 11:
      return 12;
    default:
      return id;
  }
}

static bool read_sections(Reader *module, Validation *v) {
  /* Places must rise strictly, so each non-custom section appears at most once and in order. */
  unsigned last_place = 0;
  while (module->pos < module->end) {
    uint8_t id;
    uint32_t size;
    /* The size is checked against the bytes left before a bounded reader is made over them. */
    if (!read_byte(module, &id) || id > 12 || !read_u32(module, &size) ||
        size > (size_t)(module->end - module->pos)) {
      return false;
    }
    Reader content = {module->pos, module->pos + size};
    /* The module position moves past the section before its content is parsed, so a section reader
       cannot shift where the next section starts. */
    module->pos += size;
    /* Custom sections skip the order check, so they may appear anywhere and repeat. */
    if (id == 0) {
      continue;
    }
    unsigned place = section_place(id);
    if (place <= last_place) {
      return false;
    }
    last_place = place;
    bool ok;
    switch (id) {
      case 1:
        ok = read_type_section(&content, v);
        break;
      case 2:
        ok = read_import_section(&content, v);
        break;
      case 3:
        ok = read_function_section(&content, v);
        break;
      case 7:
        ok = read_export_section(&content, v);
        break;
      default:
        continue; /* accepted by size alone */
    }
    if (!ok || content.pos != content.end) {
      return false;
    }
  }
  return true;
}

bool qs_wasm_validate_module(const uint8_t *bytes, size_t size) {
  static const uint8_t kPreamble[8] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  /* A null pointer, a module of nine bytes or fewer than that, or one over the limit is refused
     before anything is read. */
  if (bytes == NULL || size < kMinModuleSize || size > kMaxModuleSize ||
      memcmp(bytes, kPreamble, sizeof kPreamble) != 0) {
    return false;
  }
  Validation v;
  /* Zeroing leaves both table pointers NULL and has_entry false, so the frees below work whichever
     step failed. */
  memset(&v, 0, sizeof v);
  bool ok = false;
  Reader module = {bytes + sizeof kPreamble, bytes + size};
  if (read_sections(&module, &v) && v.has_entry) {
    /* has_entry guarantees imported_count <= entry_function < function_count, and every stored
       type index is below type_count, so both lookups stay in range. */
    const FuncType *entry = &v.types[v.defined_types[v.entry_function - v.imported_count]];
    ok = entry->param_count == 0 && entry->result_count == 1 && entry->results[0] == kValI32;
  }
  free(v.defined_types);
  free(v.types);
  return ok;
}
