/*
 * Implements the annotation reducer. Each entry point first validates the document's size and
 * revision. reduce then checks the viewport, reads the annotation, undo and redo arrays into a
 * Document and dispatches on the command type. It builds the next document as a copy of the input
 * with the changed members set. Every accepted command except an undo or redo on an empty history
 * raises the revision by one. Edits push a snapshot onto undo and clear redo, while undo and redo
 * move snapshots between the two histories; changed annotations pass through image_annotation, so
 * each change is validated and normalised.
 */
#include "features/capture/core/reducer.h"

#include <unordered_set>
#include <vector>

namespace qs::features::capture::core {

using shared::protocol::Array;
using shared::protocol::integer_field;
using shared::protocol::invalid_input;
using shared::protocol::Object;
using shared::protocol::object_field;

namespace {

// Error builders for a command the reducer cannot carry out and for a document whose stored parts
// are malformed.
CoreError invalid_command(std::u16string message) { return {u"invalid_command", std::move(message)}; }
CoreError invalid_document(std::u16string message) { return {u"invalid_document", std::move(message)}; }

// The only keys a style patch may set; any other key makes image_style_annotation refuse the whole
// patch.
const std::u16string_view kStyleKeys[] = {u"color", u"opacity", u"stroke", u"fontSize", u"blockSize"};

bool is_style_key(std::u16string_view key) {
  for (std::u16string_view k : kStyleKeys) {
    if (k == key) return true;
  }
  return false;
}

// The new array of a history after appending one entry, cut to its newest entries. Both share
// the old array's items (the entry usually goes into its spare room).
Value pushed_history(const Value &history, const Value &entry) {
  const Array &old = history.as_array();
  // At most kMaxHistory - 1 old entries are kept, so the pushed entry brings the total to at most
  // kMaxHistory. With the cap of 100 the tests show, a full history of 100 keeps its newest 99 and
  // loses the oldest.
  size_t keep = old.size() >= kMaxHistory ? kMaxHistory - 1 : old.size();
  Array items = old.slice(old.size() - keep, old.size());
  items.push_back(entry);
  return Value(std::move(items));
}

// The new array of a history after taking its newest entry off, cut to its newest entries.
Value popped_history(const Value &history) {
  const Array &old = history.as_array();
  // The history must not be empty; history_step returns before this on an empty one, so count
  // cannot wrap below zero.
  size_t count = old.size() - 1;
  // For 150 stored entries, count is 149 and, with the cap of 100, entries 49 to 148 stay.
  size_t keep = count > kMaxHistory ? kMaxHistory : count;
  return Value(old.slice(count - keep, count));
}

// The state one reduction works on. read_document fills value and the three numbers; annotations,
// undo and redo stay null until reduce fills them.
struct Document {
  Value value;  // the working copy; shares every member with the caller's document
  // The caller's document when the caller replaces it by the result, and its annotation ids.
  Value *replaced = nullptr;
  const AnnotationIds *ids = nullptr;
  // Revision, width and height are read as integers by read_document and held as doubles.
  double revision;
  double width;
  double height;
  Value annotations;
  Value undo;
  Value redo;
};

Result<Value> history_step(Document &doc, bool is_undo, const Value &snapshot) {
  const Value &source = is_undo ? doc.undo : doc.redo;
  const Value &other = is_undo ? doc.redo : doc.undo;
  const Array &entries = source.as_array();
  if (entries.empty()) return doc.value;
  const Value &entry = entries.back();
  const Value *annotations = entry.find(u"annotations");
  const Value *viewport = entry.find(u"viewport");
  // Only the newest entry of the chosen history is checked. It must hold both keys, though its
  // viewport may be null, as the undo in the limit test shows.
  if (annotations == nullptr || viewport == nullptr) return invalid_document(u"Invalid history snapshot");
  Value next_source = popped_history(source);
  // The snapshot of the current state goes onto the opposite history, so an undo can be redone and
  // a redo undone.
  Value next_other = pushed_history(other, snapshot);
  Value out = doc.value;
  Object &members = out.mutable_object();
  members.set(u"annotations", *annotations);
  members.set(u"viewport", *viewport);
  members.set(u"undo", is_undo ? std::move(next_source) : std::move(next_other));
  members.set(u"redo", is_undo ? std::move(next_other) : std::move(next_source));
  // No annotation count check here: undo and redo are accepted whatever the size of the restored
  // list.
  members.set(u"revision", Value(doc.revision + 1));
  return out;
}

// Drops, once a change is sure to be accepted, the caller's document that the result replaces
// and the redo history the change discards, so that what only they held is freed before the
// change is built. A list that grew by one and was then undone thus leaves its spare room free
// for the next addition.
void drop_replaced(Document &doc) {
  // Only apply_command_replacing sets replaced; for the other entry points this does nothing.
  if (doc.replaced == nullptr) return;
  *doc.replaced = Value();
  // doc.value also holds the redo array, so its redo is swapped for an empty one as well;
  // otherwise the discarded history would stay alive through the working copy. reduce gives the
  // result an empty redo anyway.
  doc.redo = Value();
  doc.value.mutable_object().set(u"redo", Value(Array{}));
}

Result<Array> add_annotations(Document &doc, const Value &command) {
  // This reference stays valid after drop_replaced, because doc.annotations keeps its own hold on
  // the list.
  const Array &existing = doc.annotations.as_array();
  QS_TRY(added, image_array(command, u"annotations"));
  const Array &items = added.as_array();
  Array checked;
  // Reserving room for every item means checked never reallocates inside the loop, while new_ids
  // holds views of text in its entries.
  checked.reserve(items.size());
  // Without the caller's ids, the ids of the document are gathered here.
  std::unordered_set<std::u16string_view> ids;
  // Only string ids are collected, so an existing annotation without one cannot collide.
  if (doc.ids == nullptr) {
    ids.reserve(existing.size() + items.size());
    for (const Value &annotation : existing) {
      const Value *id = annotation.find(u"id");
      if (id != nullptr && id->is_string()) ids.insert(id->text());
    }
  }
  std::unordered_set<std::u16string_view> new_ids;
  for (const Value &item : items) {
    QS_TRY(annotation, image_annotation(item));
    // The id's text lives in the checked annotation, which checked keeps alive.
    checked.push_back(std::move(annotation));
    const std::u16string_view id = checked.back().find(u"id")->text();
    const bool known = doc.ids != nullptr ? doc.ids->contains(id) : ids.count(id) != 0;
    // known covers ids already in the document, and the insert into new_ids catches a repeat
    // within the same batch. Two items with id n are therefore refused even when n is new.
    if (known || !new_ids.insert(id).second) return CoreError{u"duplicate_id", u"Annotation id already exists"};
  }
  // Checked only after every item passed. With 1000 stored annotations even one addition is
  // refused, while an empty add passes and still makes a history entry.
  if (existing.size() + checked.size() > kMaxAnnotations) return CoreError{u"document_limit", u"Maximum 1000 annotations"};
  // From here the add cannot fail, so a refusal never loses the caller's document.
  drop_replaced(doc);
  Array result = existing;
  for (const Value &annotation : checked) result.push_back(annotation);
  return result;
}

Result<Array> remove_annotations(const Document &doc, const Value &command) {
  // Ids that are not strings are ignored, so ["w",5] removes only w.
  QS_TRY(ids_value, image_array(command, u"ids"));
  std::unordered_set<std::u16string_view> ids;
  for (const Value &id : ids_value.as_array()) {
    if (id.is_string()) ids.insert(id.as_string());
  }
  const Array &existing = doc.annotations.as_array();
  Array result;
  result.reserve(existing.size());
  bool found = false;
  for (const Value &annotation : existing) {
    if (!annotation.is_object()) return invalid_document(u"Invalid annotation");
    // An annotation without an id is matched as the empty id.
    if (ids.count(image_string(annotation, u"id", u""))) {
      found = true;
    } else {
      result.push_back(annotation);
    }
  }
  // One matching id is enough; ids that match nothing are ignored unless none matches at all.
  if (!found) return CoreError{u"unknown_annotation", u"Annotation no longer exists"};
  return result;
}

enum class Single { Update, Resize, Move, Order, SetShape, Style };

// The shape variant a setShape or style command names, when it names one.
Result<std::optional<double>> command_variant(const Value &command, Single kind) {
  // A style command may omit shape to keep the variant. A shape key that is present, even as null,
  // must be an integer from 0 to 2, and setShape always needs it.
  if (kind == Single::Style && command.find(u"shape") == nullptr) return std::optional<double>();
  QS_TRY(shape, integer_field(command, u"shape", 0, 2));
  return std::optional<double>(shape);
}

Result<Value> change_target(const Value &target, const Value &command, Single kind) {
  switch (kind) {
    case Single::Move:
      // Missing offsets count as 0, and the tests show a text dx such as "5" counting as 0 too.
      return image_translate(target, image_number(command, u"dx", 0), image_number(command, u"dy", 0));
    case Single::SetShape: {
      QS_TRY(variant, command_variant(command, kind));
      // setShape ignores any patch in the command and applies only the variant.
      return image_style_annotation(target, variant, Value(Object{}));
    }
    case Single::Style: {
      QS_TRY(variant, command_variant(command, kind));
      QS_TRY(patch, object_field(command, u"patch"));
      return image_style_annotation(target, variant, patch);
    }
    case Single::Update:
    case Single::Resize: {
      // update reads its changes from patch and resize reads them from rect. Every key but id and
      // type is copied, even one the annotation does not know, and the result is revalidated.
      QS_TRY(patch, object_field(command, kind == Single::Update ? u"patch" : u"rect"));
      Value copy = target;
      Object &members = copy.mutable_object();
      for (const auto &[key, value] : patch.as_object()) {
        if (key == u"id" || key == u"type") continue;
        members.set(key, value);
      }
      return image_annotation(copy);
    }
    case Single::Order: break;
  }
  return target;
}

Result<Array> change_one(const Document &doc, const Value &command, Single kind) {
  // A command without an id looks for the empty id.
  std::u16string_view target_id = image_string(command, u"id", u"");
  const Array &existing = doc.annotations.as_array();
  Array result;
  result.reserve(existing.size());
  std::vector<Value> held;
  bool found = false;
  for (const Value &annotation : existing) {
    // Each annotation is checked for being an object, so one broken entry refuses the command even
    // when the target is elsewhere.
    if (!annotation.is_object()) return invalid_document(u"Invalid annotation");
    // All annotations sharing the target id are changed together, or, for order, moved together.
    if (image_string(annotation, u"id", u"") != target_id) {
      result.push_back(annotation);
      continue;
    }
    found = true;
    if (kind == Single::Order) {
      std::u16string_view type = image_string(annotation, u"type", u"");
      // redact and mosaic annotations keep their place in the stack.
      if (type == u"redact" || type == u"mosaic") return invalid_command(u"Mask stacking is fixed");
      held.push_back(annotation);
      continue;
    }
    QS_TRY(changed, change_target(annotation, command, kind));
    result.push_back(std::move(changed));
  }
  if (!found) return CoreError{u"unknown_annotation", u"Annotation no longer exists"};
  if (kind == Single::Order) {
    // Only the exact text back moves the held annotations to the start of the list. Any other
    // position, including Back or none, moves them to the end. For r, c, w, p, ordering w to the
    // back gives w, r, c, p.
    if (image_string(command, u"position", u"front") == u"back") {
      result.insert(result.begin(), held.begin(), held.end());
    } else {
      result.insert(result.end(), held.begin(), held.end());
    }
  }
  return result;
}

// Everything after the document, its numbers and the command were read.
Result<Value> reduce(Document &doc, const Value &command) {
  // A missing type reads as empty and ends as an unknown command, but only after the document's
  // own checks.
  std::u16string_view type = image_string(command, u"type", u"");
  // Checks run in a fixed order the tests rely on: viewport first, then annotations, undo and redo
  // as arrays, then the command type.
  if (doc.value.find(u"viewport") == nullptr) return invalid_document(u"Document has no viewport");
  // The state before the change is snapshotted once. The snapshot serves as an edit's undo entry
  // or as the entry an undo or redo pushes onto the opposite history.
  Value snapshot = image_snapshot(doc.value);
  {
    QS_TRY(annotations, image_array(doc.value, u"annotations"));
    QS_TRY(undo, image_array(doc.value, u"undo"));
    QS_TRY(redo, image_array(doc.value, u"redo"));
    doc.annotations = std::move(annotations);
    doc.undo = std::move(undo);
    doc.redo = std::move(redo);
  }
  if (type == u"undo" || type == u"redo") return history_step(doc, type == u"undo", snapshot);

  Value viewport;
  // A crop leaves list empty and sets viewport instead; a non-null viewport is what marks a crop
  // below.
  Result<Array> list = Array{};
  if (type == u"crop") {
    QS_TRY(rect, object_field(command, u"rect"));
    QS_TRY(next_viewport, image_rect(rect, doc.width, doc.height));
    viewport = std::move(next_viewport);
  } else if (type == u"add") {
    list = add_annotations(doc, command);
  } else if (type == u"remove") {
    list = remove_annotations(doc, command);
  } else if (type == u"update") {
    list = change_one(doc, command, Single::Update);
  } else if (type == u"resize") {
    list = change_one(doc, command, Single::Resize);
  } else if (type == u"move") {
    list = change_one(doc, command, Single::Move);
  } else if (type == u"order") {
    list = change_one(doc, command, Single::Order);
  } else if (type == u"setShape") {
    list = change_one(doc, command, Single::SetShape);
  } else if (type == u"style") {
    list = change_one(doc, command, Single::Style);
  } else {
    return invalid_command(u"Unknown image command");
  }
  if (!list.ok()) return list.error();
  // A crop keeps the stored list, so its count is that of the existing annotations, and a document
  // already over the limit refuses a crop.
  size_t count = viewport.is_null() ? list->size() : doc.annotations.as_array().size();
  if (count > kMaxAnnotations) return CoreError{u"document_limit", u"Maximum 1000 annotations"};

  Value out = doc.value;
  Object &members = out.mutable_object();
  if (viewport.is_null()) {
    members.set(u"annotations", Value(std::move(*list)));
  } else {
    members.set(u"viewport", std::move(viewport));
  }
  // Any edit starts a new branch, so redo is emptied.
  members.set(u"undo", pushed_history(doc.undo, snapshot));
  members.set(u"redo", Value(Array{}));
  // The revision may reach kMaxRevision + 1 here; read_document then refuses the next command on
  // that document.
  members.set(u"revision", Value(doc.revision + 1));
  return out;
}

Result<Document> read_document(const Value *document) {
  if (document == nullptr || !document->is_object()) return invalid_input(u"document must be an object");
  // Width, height and revision are checked in that order, each as an integer within its range; the
  // annotation arrays are left to reduce.
  QS_TRY(width, integer_field(*document, u"width", 1, kMaxImageSide));
  QS_TRY(height, integer_field(*document, u"height", 1, kMaxImageSide));
  QS_TRY(revision, integer_field(*document, u"revision", 0, kMaxRevision));
  return Document{*document, nullptr, nullptr, revision, width, height, Value(), Value(), Value()};
}

}  // namespace

Result<Value> apply_command(const Value &document, const Value &command) {
  QS_TRY(doc, read_document(&document));
  // The document is checked before the command, so a broken document is reported even alongside a
  // malformed command.
  if (!command.is_object()) return invalid_input(u"command must be an object");
  return reduce(doc, command);
}

Result<Value> apply_command_replacing(Value &document, const Value &command, const AnnotationIds *ids) {
  QS_TRY(doc, read_document(&document));
  if (!command.is_object()) return invalid_input(u"command must be an object");
  // Set only after read_document succeeds, so a refused read never touches the holder's document.
  doc.replaced = &document;
  doc.ids = ids;
  return reduce(doc, command);
}

Result<Value> image_apply_request(const Value &request) {
  QS_TRY(doc, read_document(request.find(u"document")));
  // A present expectedRevision, even null, must be an integer in range. It is compared before the
  // command is read, so a stale revision is reported ahead of a bad command.
  if (request.find(u"expectedRevision") != nullptr) {
    QS_TRY(expected, integer_field(request, u"expectedRevision", 0, kMaxRevision));
    if (expected != doc.revision) {
      return CoreError{u"revision_conflict", u"Screenshot changed; read the latest revision"};
    }
  }
  QS_TRY(command, object_field(request, u"command"));
  QS_TRY(next, reduce(doc, command));
  Object reply = shared::protocol::ok_object();
  reply.append(u"document", std::move(next));
  return Value(std::move(reply));
}

std::u16string image_apply_text(std::u16string_view request) {
  // image_request parses the text and requires an object; response_text turns the result into a
  // success or failure envelope.
  return shared::protocol::response_text([&]() -> Result<Value> {
    QS_TRY(object, image_request(request));
    return image_apply_request(object);
  });
}

Result<Value> image_translate(const Value &annotation, double dx, double dy) {
  if (!annotation.is_object()) return CoreError{u"invalid_annotation", u"Invalid annotation"};
  Value copy = annotation;
  Object &members = copy.mutable_object();
  // x and y default to 0 when missing, so the result always holds both.
  members.set(u"x", Value(image_number(copy, u"x", 0) + dx));
  members.set(u"y", Value(image_number(copy, u"y", 0) + dy));
  // Only an annotation with x2 has its end point moved, and y2 is shifted from 0 when it is
  // absent.
  if (members.contains(u"x2")) {
    members.set(u"x2", Value(image_number(copy, u"x2", 0) + dx));
    members.set(u"y2", Value(image_number(copy, u"y2", 0) + dy));
  }
  if (const Value *points = members.find(u"points"); points != nullptr && points->is_array()) {
    Array moved;
    moved.reserve(points->as_array().size());
    for (const Value &point : points->as_array()) {
      // Non-object points are kept as they are and left for image_annotation to judge.
      if (!point.is_object()) {
        moved.push_back(point);
        continue;
      }
      Object p;
      p.reserve(2);
      p.append(u"x", Value(image_number(point, u"x", 0) + dx));
      p.append(u"y", Value(image_number(point, u"y", 0) + dy));
      moved.emplace_back(std::move(p));
    }
    members.set(u"points", Value(std::move(moved)));
  }
  // Revalidation refuses moves that push a coordinate out of range, such as dx 65536 in the tests.
  return image_annotation(copy);
}

Result<Value> image_style_annotation(const Value &annotation, std::optional<double> variant, const Value &patch) {
  if (!annotation.is_object()) return CoreError{u"invalid_annotation", u"Expected annotation"};
  Value copy = annotation;
  if (variant) {
    double v = *variant;
    // command_variant already bounds the shape to 0 to 2; this check covers direct callers, for
    // example a variant of 1.5.
    if (v != 0 && v != 1 && v != 2) return invalid_command(u"Unknown shape");
    std::u16string_view type = image_string(copy, u"type", u"");
    // Outlines switch between rect (0) and ellipse (1). Masks stay redact unless 2 asks for
    // mosaic, and keep their outline in shape. Shape 2 on a redact gives type mosaic with shape
    // rect.
    if (type == u"rect" || type == u"ellipse") {
      if (v == 2) return invalid_command(u"Outline cannot become mosaic");
      copy.set(u"type", Value(v == 1 ? u"ellipse" : u"rect"));
    } else if (type == u"redact" || type == u"mosaic") {
      copy.set(u"type", Value(v == 2 ? u"mosaic" : u"redact"));
      copy.set(u"shape", Value(v == 1 ? u"ellipse" : u"rect"));
    } else {
      return invalid_command(u"This annotation has no shape variants");
    }
  }
  // The patch is checked after the variant, so a bad variant is reported first.
  if (!patch.is_object()) return invalid_command(u"Expected style patch");
  for (const auto &[key, value] : patch.as_object()) {
    // One non-style key refuses the whole patch; keys are set in patch order, and image_annotation
    // then validates their values.
    if (!is_style_key(key)) return invalid_command(u"Style cannot change annotation geometry or identity");
    copy.set(key, value);
  }
  return image_annotation(copy);
}

}  // namespace qs::features::capture::core
