// The effect queue: the editor's requests for platform work, taken one admissible effect at a
// time by the window, performed and acknowledged. The rules order the work so that the preview
// never runs ahead of the project, an export starts only from a saved draft whose plan the
// preview has loaded, and a close waits for the draft to be saved.
#include <algorithm>
#include <utility>

#include "features/video_editor/core/media_plan.h"
#include "features/video_editor/editor.h"
#include "runtime/state.h"

namespace qs::features::video_editor {

using shared::protocol::Value;

namespace {

struct EffectCounter {
  int32_t next = 1;  // shared by every editor; tickets are never reused
};

// The counter lives in the runtime core state, so every editor draws tickets from one sequence
// starting at 1, which keeps 0 free to mean "no effect".
int32_t &next_effect() { return runtime::core_state().get<EffectCounter>().next; }

// Releases the media plan an effect retained; only LoadMedia and Export effects hold one, and the
// rest carry 0.
void close_plan(const Effect &effect) {
  if (effect.plan != 0) core::media_plan_close(effect.plan);
}

bool is_media_operation(EffectKind kind) {
  return kind == EffectKind::Seek || kind == EffectKind::Play || kind == EffectKind::PreviewRate;
}

// Whether a queued effect may be handed out now.
bool may_run(const Editor &editor, const Effect &effect) {
  // Only one effect of a kind is in flight at a time; a second one waits in the queue until the
  // first is acknowledged.
  if (has_pending(editor, effect.kind)) return false;
  if (is_media_operation(effect.kind)) {
    // Seeks, plays and rate changes need the preview to hold the current revision, and only one
    // media operation may be in flight; e.g. revision 5 with media_revision 4 holds a Seek until a
    // LoadMedia for 5 is acknowledged as done.
    if (editor.closing || editor.media_revision != editor.revision || has_pending(editor, EffectKind::LoadMedia) ||
        has_pending(editor, EffectKind::Seek) || has_pending(editor, EffectKind::Play) ||
        has_pending(editor, EffectKind::PreviewRate)) {
      return false;
    }
    // A Play waits while a Seek is still queued, even one queued behind it, so the position is set
    // before playback starts.
    return effect.kind != EffectKind::Play || !has_queued(editor, EffectKind::Seek);
  }
  // A reload waits for in-flight media operations so they are not acted on against a different
  // plan; closing stops new loads.
  if (effect.kind == EffectKind::LoadMedia) {
    return !editor.closing && !has_pending(editor, EffectKind::Seek) && !has_pending(editor, EffectKind::Play) &&
           !has_pending(editor, EffectKind::PreviewRate);
  }
  return true;
}

// Null-tolerant lookup, so every accessor below answers its default for an unknown handle or
// ticket.
const Effect *pending_of(const Editor *editor, int32_t ticket) {
  return editor == nullptr ? nullptr : pending_effect(*editor, ticket);
}

// ---- acknowledgements by kind ----

void ack_load_media(Editor &editor, const Effect &effect, bool done, bool stale, const std::u16string &failure) {
  // A load started before a generation or revision change is ignored; the load that synchronize
  // queues for the newer revision decides the status.
  if (stale || editor.closing || editor.closed) return;
  if (done) {
    editor.media_revision = effect.revision;
    media_status(editor, true, u"");
    return;
  }
  // A failed load marks the preview as holding no revision, which keeps media operations and the
  // export gate in advance held back.
  editor.media_revision = -1;
  editor.message = failure;
  media_status(editor, false, failure);
  // An export cannot start without loaded media, so a running export request ends with the load's
  // error.
  if (editor.exporting) fail_export(editor, failure, true);
}

void ack_save_draft(Editor &editor, const Effect &effect, bool done, const std::u16string &failure) {
  if (done) {
    // Not checked for staleness: a save of an older revision still records that revision, but the
    // status clears only when it matches the current one.
    editor.saved_revision = effect.revision;
    if (editor.saved_revision == editor.revision) persistence_status(editor, u"");
    return;
  }
  persistence_status(editor, failure);
  // A failed save abandons a close waiting for it, since advance would never see the draft saved;
  // an export waiting for the save ends quietly.
  editor.closing = false;
  cancel_event(editor);
  if (editor.exporting) fail_export(editor, u"", false);
}

void ack_seek_or_play(Editor &editor, const Effect &effect, bool done, bool stale, const std::u16string &failure) {
  // Success needs no reply; a failure is dropped if stale, while closing, or when a newer effect
  // of the same kind is queued to supersede it.
  if (done || stale || editor.closing || has_queued(editor, effect.kind)) return;
  editor.playing = false;
  show_error(editor, failure);
  playback_event(editor);
}

void ack_preview_rate(Editor &editor, const Effect &effect, bool done, bool stale, const std::u16string &failure) {
  if (stale || editor.closing || has_queued(editor, EffectKind::PreviewRate)) return;
  // Only a success adopts the requested rate; a failure reports the unchanged rate with its
  // message and error set.
  if (done) editor.preview_rate = effect.number;
  Value event(shared::protocol::Object{{u"type", Value(u"previewRateStatus")},
                                       {u"rate", Value(editor.preview_rate)},
                                       {u"message", Value(done ? std::u16string() : failure)},
                                       {u"error", Value(!done)}});
  ui_event(editor, event);
}

void ack_choose_destination(Editor &editor, int32_t status, std::u16string_view path,
                            const std::u16string &failure) {
  if (status == kDone) {
    // Exporting over the source recording is refused as an error.
    if (path == editor.media_path) {
      fail_export(editor, u"Choose a destination different from the original recording", true);
      return;
    }
    editor.destination = std::u16string(path);
    // Saving and synchronizing here let advance queue the Export once the draft is saved and the
    // preview holds the same revision.
    save(editor);
    synchronize(editor);
  } else if (status == kFailed) {
    fail_export(editor, failure, true);
  } else {
    // Any other status, such as a cancellation, ends the export without an error.
    fail_export(editor, u"", false);
  }
}

// Only a failed export reports an error; a done or cancelled export ends quietly.
void ack_export(Editor &editor, int32_t status, const std::u16string &failure) {
  if (status == kFailed) {
    fail_export(editor, failure, true);
  } else {
    fail_export(editor, u"", false);
  }
  // With the export finished there is nothing left to cancel, so a queued CancelExport is dropped.
  remove_queued(editor, EffectKind::CancelExport);
}

void ack_cancel_export(Editor &editor, int32_t status, const std::u16string &failure) {
  // Only a failed cancel of an export that is still running matters; it abandons the close that
  // requested it.
  if (status != kFailed || !has_pending(editor, EffectKind::Export)) return;
  editor.message = failure;
  editor.closing = false;
  show_error(editor, failure);
}

void ack_close(Editor &editor, bool done, const std::u16string &failure) {
  // Cleared on both outcomes: after success the editor is closed, after failure a new close
  // request must start over.
  editor.closing = false;
  if (done) {
    editor.closed = true;
    editor.playing = false;
    editor.capture = false;
    // Every plan held by a queued or pending effect is released before the lists are dropped; the
    // acknowledged Close itself was already removed from pending.
    for (const Effect &effect : editor.queue) close_plan(effect);
    for (const Effect &effect : editor.pending) close_plan(effect);
    editor.queue.clear();
    editor.pending.clear();
    return;
  }
  // After a failed close the preview state is unknown, so the media is marked as not loaded and
  // must be reloaded.
  editor.media_revision = -1;
  media_status(editor, false, failure);
  show_error(editor, failure);
}

}  // namespace

// ---- queue primitives ----

bool has_pending(const Editor &editor, EffectKind kind) {
  return std::any_of(editor.pending.begin(), editor.pending.end(), [&](const Effect &e) { return e.kind == kind; });
}

bool has_queued(const Editor &editor, EffectKind kind) {
  return std::any_of(editor.queue.begin(), editor.queue.end(), [&](const Effect &e) { return e.kind == kind; });
}

// The pointer refers into the pending vector and is invalid once pending is changed.
const Effect *pending_effect(const Editor &editor, int32_t ticket) {
  for (const Effect &effect : editor.pending) {
    if (effect.ticket == ticket) return &effect;
  }
  return nullptr;
}

// Each removed effect's plan is released, so replaced or dropped work never holds a plan handle.
void remove_queued(Editor &editor, EffectKind kind) {
  std::erase_if(editor.queue, [&](const Effect &effect) {
    if (effect.kind != kind) return false;
    close_plan(effect);
    return true;
  });
}

// Used before a close: queued preview work is discarded, while effects already handed out still
// await their acknowledgements.
void drop_queued_media(Editor &editor) {
  for (EffectKind kind : {EffectKind::LoadMedia, EffectKind::Seek, EffectKind::Play, EffectKind::PreviewRate}) {
    remove_queued(editor, kind);
  }
}

bool enqueue(Editor &editor, EffectKind kind, std::u16string text, double number) {
  // The newest request of a kind replaces any queued one; effects already pending are untouched.
  remove_queued(editor, kind);
  int32_t &next = next_effect();
  // Tickets are never reused, so once the shared counter reaches kCounterLimit no editor can queue
  // anything.
  if (next >= kCounterLimit) {
    show_error(editor, u"Editor effect space exhausted");
    return false;
  }
  int32_t plan = 0;
  // Loads and exports retain the session's current media plan, so the work runs on the plan as it
  // stood when queued; the ack releases it.
  if (kind == EffectKind::LoadMedia || kind == EffectKind::Export) {
    plan = core::media_plan_open(editor.session);
    if (plan == 0) {
      show_error(editor, u"Cannot retain the current media plan");
      return false;
    }
  }
  // The effect records the generation and revision it was queued at, which ack compares to decide
  // whether its result is stale.
  editor.queue.push_back(Effect{next++, kind, editor.generation, editor.revision, plan, std::move(text), number});
  return true;
}

void save(Editor &editor) {
  // Nothing to save when the current revision is saved or a save of it is already in flight; a
  // queued older save is replaced by enqueue.
  if (editor.saved_revision == editor.revision) return;
  for (const Effect &effect : editor.pending) {
    if (effect.kind == EffectKind::SaveDraft && effect.revision == editor.revision) return;
  }
  enqueue(editor, EffectKind::SaveDraft, document_text(editor), 0);
}

void synchronize(Editor &editor) {
  // Nothing to load when the preview holds the current revision or a load of this revision and
  // generation is in flight.
  if (editor.media_revision == editor.revision) return;
  for (const Effect &effect : editor.pending) {
    if (effect.kind == EffectKind::LoadMedia && effect.revision == editor.revision &&
        effect.generation == editor.generation) {
      return;
    }
  }
  // Reports the media as not ready before the reload is queued.
  media_status(editor, false, u"");
  enqueue(editor, EffectKind::LoadMedia, editor.media_path, 0);
}

void advance(Editor &editor) {
  if (editor.closed) return;
  // A close waits until no export runs, the current revision is saved, and no save or close is in
  // flight or queued.
  if (editor.closing) {
    if (editor.exporting || editor.saved_revision != editor.revision || has_pending(editor, EffectKind::SaveDraft) ||
        has_queued(editor, EffectKind::SaveDraft) || has_pending(editor, EffectKind::Close) ||
        has_queued(editor, EffectKind::Close)) {
      return;
    }
    // Queued preview work is pointless once the editor is closing.
    drop_queued_media(editor);
    // If the Close cannot be queued the close is abandoned rather than left waiting forever.
    if (!enqueue(editor, EffectKind::Close, {}, 0)) editor.closing = false;
    return;
  }
  // Queues the Export only when a destination is chosen, the current revision is both saved and
  // loaded, and no save, load or export is in flight or queued.
  if (!editor.exporting || editor.destination.empty() || editor.revision != editor.saved_revision ||
      editor.revision != editor.media_revision || has_pending(editor, EffectKind::SaveDraft) ||
      has_pending(editor, EffectKind::LoadMedia) || has_pending(editor, EffectKind::Export) ||
      has_queued(editor, EffectKind::Export)) {
    return;
  }
  // When the Export cannot be queued, the export ends as failed with the editor's current message.
  if (!enqueue(editor, EffectKind::Export, editor.destination, 0)) fail_export(editor, editor.message, true);
}

bool begin_export(Editor &editor) {
  // Only one export at a time, and none on a closing or closed editor.
  if (editor.closed || editor.closing || editor.exporting) return false;
  editor.destination.clear();
  editor.export_progress = 0;
  export_status(editor, true, u"", false);
  // The export starts by asking for a destination; ack_choose_destination continues from there.
  if (enqueue(editor, EffectKind::ChooseDestination, {}, 0)) return true;
  export_status(editor, false, editor.message, true);
  return false;
}

void fail_export(Editor &editor, std::u16string text, bool error) {
  // Clearing the destination keeps advance from queuing another Export; an Export already handed
  // out is not affected.
  editor.destination.clear();
  remove_queued(editor, EffectKind::Export);
  export_status(editor, false, text, error);
  // Only an error is kept as the editor's message and abandons a pending close.
  if (error) {
    editor.message = std::move(text);
    editor.closing = false;
  }
}

// ---- the window's side ----

int32_t take_effect(int32_t handle) {
  Editor *editor = find_editor(handle);
  if (editor == nullptr || editor->closed) return 0;
  // Advancing first lets a due Close or Export join the queue before the scan.
  advance(*editor);
  // Effects are handed out in queue order, skipping the ones may_run holds back; the first
  // admissible one moves to pending and its ticket is returned, and 0 means nothing may run now.
  for (auto it = editor->queue.begin(); it != editor->queue.end(); ++it) {
    if (!may_run(*editor, *it)) continue;
    Effect effect = std::move(*it);
    editor->queue.erase(it);
    editor->pending.push_back(std::move(effect));
    return editor->pending.back().ticket;
  }
  return 0;
}

int32_t effect_kind(int32_t handle, int32_t ticket) {
  const Effect *effect = pending_of(find_editor(handle), ticket);
  return effect == nullptr ? 0 : static_cast<int32_t>(effect->kind);
}

int32_t effect_generation(int32_t handle, int32_t ticket) {
  const Effect *effect = pending_of(find_editor(handle), ticket);
  return effect == nullptr ? 0 : effect->generation;
}

double effect_revision(int32_t handle, int32_t ticket) {
  const Effect *effect = pending_of(find_editor(handle), ticket);
  // Only pending effects, taken and not yet acknowledged, are visible; an unknown ticket answers
  // -1 here and for the number, 0 or empty elsewhere.
  return effect == nullptr ? -1 : effect->revision;
}

int32_t effect_plan(int32_t handle, int32_t ticket) {
  const Effect *effect = pending_of(find_editor(handle), ticket);
  return effect == nullptr ? 0 : effect->plan;
}

std::u16string effect_text(int32_t handle, int32_t ticket) {
  const Effect *effect = pending_of(find_editor(handle), ticket);
  return effect == nullptr ? std::u16string() : effect->text;
}

double effect_number(int32_t handle, int32_t ticket) {
  const Effect *effect = pending_of(find_editor(handle), ticket);
  return effect == nullptr ? -1 : effect->number;
}

bool ack(int32_t handle, int32_t ticket, int32_t status, std::u16string_view message) {
  Editor *editor = find_editor(handle);
  // A negative status is no status at all, like one above 2.
  if (status < kDone || status > kCancelled || message.size() > kMaxMessageUnits || editor == nullptr) return false;
  auto it = std::find_if(editor->pending.begin(), editor->pending.end(),
                         [&](const Effect &effect) { return effect.ticket == ticket; });
  if (it == editor->pending.end()) return false;
  // A destination reply that is not a valid path is rejected and the effect stays pending.
  if (it->kind == EffectKind::ChooseDestination && status == kDone && !valid_path(message)) return false;

  // The effect leaves pending before its handler runs, so the handler's has_pending checks see
  // only the other effects in flight.
  const Effect effect = std::move(*it);
  editor->pending.erase(it);
  const bool done = status == kDone;
  // Stale when the editor's generation or revision moved since the effect was queued; e.g. queued
  // at revision 3, acknowledged at revision 4.
  const bool stale = effect.generation != editor->generation || effect.revision != editor->revision;
  // An empty message on failure gets a generic text, so errors shown to the user are never blank.
  const std::u16string failure = message.empty() ? u"The editor operation failed" : std::u16string(message);
  switch (effect.kind) {
    case EffectKind::LoadMedia: ack_load_media(*editor, effect, done, stale, failure); break;
    case EffectKind::SaveDraft: ack_save_draft(*editor, effect, done, failure); break;
    case EffectKind::Seek:
    case EffectKind::Play: ack_seek_or_play(*editor, effect, done, stale, failure); break;
    case EffectKind::PreviewRate: ack_preview_rate(*editor, effect, done, stale, failure); break;
    case EffectKind::ChooseDestination: ack_choose_destination(*editor, status, message, failure); break;
    case EffectKind::Export: ack_export(*editor, status, failure); break;
    case EffectKind::CancelExport: ack_cancel_export(*editor, status, failure); break;
    case EffectKind::Close: ack_close(*editor, done, failure); break;
  }
  // The plan is released after the handler, whatever the outcome.
  close_plan(effect);
  // An acknowledgement can unblock later work, such as the Close after a save or the Export after
  // a load.
  advance(*editor);
  return true;
}

bool export_progress(int32_t handle, int32_t ticket, double fraction) {
  Editor *editor = find_editor(handle);
  // The negated form also rejects NaN, which fails both comparisons.
  if (editor == nullptr || editor->closed || !(fraction >= 0 && fraction <= 1)) return false;
  const Effect *effect = pending_effect(*editor, ticket);
  // Progress is accepted only for a pending Export ticket.
  if (effect == nullptr || effect->kind != EffectKind::Export) return false;
  editor->export_progress = fraction;
  return true;
}

bool request_close(int32_t handle, bool force) {
  Editor *editor = find_editor(handle);
  if (editor == nullptr) return false;
  // Repeated requests succeed without doing anything.
  if (editor->closing || editor->closed) return true;
  // A close is refused while a destination choice is queued or open.
  if (has_pending(*editor, EffectKind::ChooseDestination) || has_queued(*editor, EffectKind::ChooseDestination)) {
    return false;
  }
  // A running export blocks the close unless it is forced.
  if (editor->exporting && !force) return false;
  editor->closing = true;
  editor->playing = false;
  editor->capture = false;
  cancel_event(*editor);
  if (editor->exporting) {
    remove_queued(*editor, EffectKind::Export);
    const auto running = std::find_if(editor->pending.begin(), editor->pending.end(),
                                      [](const Effect &effect) { return effect.kind == EffectKind::Export; });
    if (running != editor->pending.end()) {
      // An export already handed out is asked to stop; the CancelExport carries its ticket as the
      // effect's number.
      enqueue(*editor, EffectKind::CancelExport, {}, running->ticket);
    } else {
      // An export still waiting for its save or load is ended quietly.
      fail_export(*editor, u"", false);
    }
  }
  // The close proceeds through advance, which queues the Close once the draft is saved.
  save(*editor);
  advance(*editor);
  return true;
}

// Sets the shared ticket counter, e.g. to kCounterLimit so the exhaustion branch in enqueue can be
// reached.
void preset_effect_counter_for_testing(int32_t next) { next_effect() = next; }

}  // namespace qs::features::video_editor
