// The video editor host: the core object behind one video editor window. It binds a project
// session, a UI session and the media being edited, keeps the editor's own state (saved and
// loaded revisions, media generation, playback and export status, messages), turns UI effects
// into project edits, and asks the window for platform work through an effect queue that the
// window takes, performs and acknowledges.
//
// Refusals of the exported operations are silent (0, -1 or the empty text) and change nothing;
// failures the user must see become the editor's message and an error event to the UI.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/protocol/json.h"

namespace qs::features::video_editor {

inline constexpr size_t kMaxEditors = 16;
inline constexpr size_t kMaxPathUnits = 32768;
inline constexpr size_t kMaxMessageUnits = 32768;
inline constexpr size_t kMaxShellJsonUnits = 1048576;
inline constexpr double kMaxOutputMs = 604800000;  // seven days
inline constexpr int32_t kCounterLimit = 2147483647;

enum class EffectKind : int32_t {
  LoadMedia = 1,
  SaveDraft = 2,
  Seek = 3,
  Play = 4,
  PreviewRate = 5,
  ChooseDestination = 6,
  Export = 7,
  CancelExport = 8,
  Close = 9,
};

// Acknowledgement statuses.
inline constexpr int32_t kDone = 0;
inline constexpr int32_t kFailed = 1;
inline constexpr int32_t kCancelled = 2;

struct Effect {
  int32_t ticket = 0;
  EffectKind kind = EffectKind::LoadMedia;
  int32_t generation = 0;
  double revision = -1;
  int32_t plan = 0;  // media plan of LoadMedia and Export, else 0
  std::u16string text;
  double number = 0;
};

struct Editor {
  int32_t session = -1;
  int32_t ui = -1;
  std::u16string media_path;
  shared::protocol::Value snapshot;  // last accepted snapshot reply of the project session
  double revision = -1;
  double saved_revision = -1;
  double media_revision = -1;
  int32_t generation = 1;
  std::vector<Effect> queue;    // at most one of each kind, in queueing order
  std::vector<Effect> pending;  // handed to the window, not yet acknowledged; one of each kind at most
  bool closing = false;
  bool closed = false;
  bool capture = false;
  bool exporting = false;
  std::u16string destination;
  double export_progress = 0;
  double output_ms = 0;
  bool playing = false;
  double preview_rate = 1;
  std::u16string message;
  std::u16string persistence_message;
  int32_t request_counter = 0;

  int32_t phase() const { return closed ? 3 : closing ? 2 : 1; }
  bool dirty() const { return saved_revision != revision; }
  bool media_ready() const { return !closed && !closing && media_revision == revision; }
  const std::u16string &current_message() const {
    return persistence_message.empty() ? message : persistence_message;
  }
};

// ---- host (editor.cpp) ----

// The live editor, or nullptr.
Editor *find_editor(int32_t handle);

// Not empty, at most 32,768 units, no U+0000.
bool valid_path(std::u16string_view path);

// Opens an editor on the media path, source metadata text and draft text (may be empty);
// the handle, or 0 when refused. unsaved: the draft counts as unsaved whatever it holds.
int32_t open_editor(std::u16string_view media_path, std::u16string_view source, std::u16string_view draft,
                    bool unsaved);
// Frees a closed editor with its UI and project sessions; false for any other.
bool release_editor(int32_t handle);

int32_t editor_value(int32_t handle, int32_t key);
std::u16string editor_text(int32_t handle, int32_t key);
double editor_number(int32_t handle, int32_t key);
// The state JSON text; empty for an unknown editor.
std::u16string editor_state(int32_t handle);
// The UI frame reply text; empty for an unknown or closed editor.
std::u16string editor_frame(int32_t handle, double width, double height);
bool retry(int32_t handle);
bool waveform(int32_t handle, std::u16string_view text);
bool playback(int32_t handle, int32_t generation, bool playing, double output_ms);
bool media_failed(int32_t handle, int32_t generation, std::u16string_view message);

// The stored snapshot's document as JSON text; empty when it has none.
std::u16string document_text(const Editor &editor);

// Status events to the UI. ui_event writes the event and hands it to the UI; a reply with
// "ok" true sets the capture flag, and while the media is in sync its seeks are queued.
void ui_event(Editor &editor, const shared::protocol::Value &event);
void show_error(Editor &editor, std::u16string text);
void media_status(Editor &editor, bool ready, std::u16string_view text);
void persistence_status(Editor &editor, std::u16string text);
void export_status(Editor &editor, bool busy, std::u16string_view text, bool error);
void playback_event(Editor &editor);
void cancel_event(Editor &editor);
void snapshot_event(Editor &editor, const shared::protocol::Value &snapshot);

// A reply (or shell text read as JSON) whose "ok" member is true.
bool passes(const shared::protocol::Value &reply);
// The member when it is a number, else -1.
double numeric(const shared::protocol::Value &object, std::u16string_view key);

// ---- effect queue (effect_queue.cpp) ----

bool enqueue(Editor &editor, EffectKind kind, std::u16string text, double number);
void remove_queued(Editor &editor, EffectKind kind);
bool has_pending(const Editor &editor, EffectKind kind);
bool has_queued(const Editor &editor, EffectKind kind);
const Effect *pending_effect(const Editor &editor, int32_t ticket);
void advance(Editor &editor);
void save(Editor &editor);
void synchronize(Editor &editor);
bool begin_export(Editor &editor);
void fail_export(Editor &editor, std::u16string text, bool error);
// Drops the queued media operations: LoadMedia, Seek, Play and PreviewRate.
void drop_queued_media(Editor &editor);

int32_t take_effect(int32_t handle);
int32_t effect_kind(int32_t handle, int32_t ticket);
int32_t effect_generation(int32_t handle, int32_t ticket);
double effect_revision(int32_t handle, int32_t ticket);
int32_t effect_plan(int32_t handle, int32_t ticket);
std::u16string effect_text(int32_t handle, int32_t ticket);
double effect_number(int32_t handle, int32_t ticket);
bool ack(int32_t handle, int32_t ticket, int32_t status, std::u16string_view message);
bool export_progress(int32_t handle, int32_t ticket, double fraction);
bool request_close(int32_t handle, bool force);

// ---- input and commits (editor_input.cpp) ----

bool editor_event(int32_t handle, std::u16string_view text);
bool editor_command(int32_t handle, std::u16string_view request);

// ---- test hooks ----
void preset_editor_counter_for_testing(int32_t next);
void preset_effect_counter_for_testing(int32_t next);

}  // namespace qs::features::video_editor
