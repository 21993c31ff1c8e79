/* Quobi Snap core: the flat C interface of the portable core.
 *
 * Texts are UTF-16, bytes are raw, arrays hold doubles or int32 values; each carries its
 * signed 32-bit element count in the 4 bytes in front of the pointer. Every returned object carries one
 * reference owned by the caller, who releases it with core_release. Arguments are borrowed.
 * Handles, booleans and small enumerations are int32_t; numbers are double.
 * core_init must be called once before anything else. */
#ifndef QUOBI_CORE_H
#define QUOBI_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QS_CORE_API __attribute__((visibility("default")))
#else
#define QS_CORE_API
#endif

typedef uint16_t *CoreString;      /* UTF-16 units; int32 unit count in the 4 bytes before; one zero unit after */
typedef uint8_t *CoreBytes;        /* bytes; int32 count in the 4 bytes before; one zero byte after */
typedef double *CoreDoubleArray;   /* doubles; int32 count in the 4 bytes before; 8-byte aligned payload */
typedef int32_t *CoreInt32Array;   /* int32 values; int32 count in the 4 bytes before */

/* ---- runtime ---- */
QS_CORE_API void core_init(void);
QS_CORE_API CoreString core_make_string(int32_t units);
QS_CORE_API CoreBytes core_make_bytes(int32_t bytes);
QS_CORE_API void core_release(void *object);
QS_CORE_API void core_panic(void);

/* ---- input events ---- */
QS_CORE_API CoreString ui_input_event(int32_t kind, uint32_t flags, CoreString text, double x, double y,
                                      double delta_x, double delta_y);
QS_CORE_API CoreString ui_text_event(int32_t kind, CoreString id, int32_t token, int32_t expected_version,
                                     int32_t start, int32_t end, CoreString text, int32_t selection_kind,
                                     int32_t anchor, int32_t focus);

/* ---- selection geometry ---- */
QS_CORE_API CoreDoubleArray selection_transform(int32_t handle, int32_t signed_extents, double x, double y,
                                                double width, double height, double anchor_x, double anchor_y,
                                                double pointer_x, double pointer_y, double bounds_x,
                                                double bounds_y, double bounds_width, double bounds_height,
                                                double minimum_size);
QS_CORE_API int32_t selection_border_contains(double x, double y, double width, double height, double point_x,
                                              double point_y, double tolerance);
QS_CORE_API int32_t selection_contains(double x, double y, double width, double height, double point_x,
                                       double point_y);
QS_CORE_API int32_t selection_hit_handle(int32_t mode, double x, double y, double width, double height,
                                         double point_x, double point_y, double half_size);
QS_CORE_API CoreDoubleArray selection_handle_point(int32_t handle, int32_t mode, double x, double y,
                                                   double width, double height);
QS_CORE_API CoreDoubleArray selection_region(double x1, double y1, double x2, double y2);

/* ---- UI frames ---- */
/* A frame text is decoded once into a handle (0: refused or no room); the getters read it by
 * layer (0 commands, 1 overlay), entry index and slot, and answer -1 / 0 / the empty text for
 * anything that does not exist (the count getters answer -1 for an unknown frame). */
QS_CORE_API int32_t ui_frame_open(CoreString frame);
QS_CORE_API int32_t ui_frame_close(int32_t frame);
QS_CORE_API int32_t ui_frame_value(int32_t frame, int32_t field);
QS_CORE_API double ui_frame_video_rect(int32_t frame, int32_t index);
QS_CORE_API int32_t ui_frame_command_count(int32_t frame, int32_t layer);
QS_CORE_API int32_t ui_frame_command_value(int32_t frame, int32_t layer, int32_t index, int32_t slot);
QS_CORE_API double ui_frame_command_number(int32_t frame, int32_t layer, int32_t index, int32_t slot);
QS_CORE_API CoreString ui_frame_command_text(int32_t frame, int32_t layer, int32_t index);
QS_CORE_API int32_t ui_frame_semantic_count(int32_t frame);
QS_CORE_API int32_t ui_frame_semantic_value(int32_t frame, int32_t index, int32_t slot);
QS_CORE_API double ui_frame_semantic_number(int32_t frame, int32_t index, int32_t slot);
QS_CORE_API CoreString ui_frame_semantic_text(int32_t frame, int32_t index, int32_t slot);
QS_CORE_API int32_t ui_frame_field_count(int32_t frame);
QS_CORE_API int32_t ui_frame_field_value(int32_t frame, int32_t index, int32_t slot);
QS_CORE_API double ui_frame_field_number(int32_t frame, int32_t index, int32_t slot);
QS_CORE_API CoreString ui_frame_field_text(int32_t frame, int32_t index, int32_t slot);

/* ---- annotation documents ---- */
QS_CORE_API CoreString crop_rect(CoreString request);
QS_CORE_API CoreString image_apply(CoreString request);
QS_CORE_API CoreString image_create(CoreString request);
QS_CORE_API CoreString image_finalize(CoreString request);
QS_CORE_API CoreString image_selection(CoreString request);

/* ---- image sessions, styles, candidates, capture UI ---- */
/* Image sessions: handles 1.., at most 16 live; refusals answer 0; getters answer neutral values. */
QS_CORE_API int32_t image_session_create(int32_t width, int32_t height);
QS_CORE_API int32_t image_session_create_viewport(int32_t width, int32_t height, int32_t viewport_x,
                                                  int32_t viewport_y, int32_t viewport_width,
                                                  int32_t viewport_height);
QS_CORE_API int32_t image_session_dispose(int32_t session);
QS_CORE_API int32_t image_session_command(int32_t session, CoreString command, double expected_revision);
QS_CORE_API CoreString image_session_document(int32_t session);
QS_CORE_API double image_session_revision(int32_t session);
QS_CORE_API double image_session_viewport_value(int32_t session, int32_t index);
QS_CORE_API int32_t image_session_count(int32_t session);
QS_CORE_API CoreString image_session_annotation_id(int32_t session, int32_t index);
QS_CORE_API CoreString image_session_text(int32_t session, int32_t index);
QS_CORE_API double image_session_value(int32_t session, int32_t index, int32_t field);
QS_CORE_API double image_session_preview_value(int32_t session, int32_t field);
QS_CORE_API int32_t image_session_hit(int32_t session, int32_t mode, double x, double y, double tolerance);
QS_CORE_API double image_arrowhead_value(int32_t index, double x1, double y1, double x2, double y2, double stroke);
QS_CORE_API int32_t image_session_add_rgba(int32_t session, int32_t kind, int32_t x, int32_t y, int32_t width,
                                           int32_t height, int32_t color, int32_t stroke, double opacity,
                                           int32_t font_size);
QS_CORE_API int32_t image_session_add_styled(int32_t session, int32_t kind, int32_t x, int32_t y, int32_t width,
                                             int32_t height, int32_t color, int32_t stroke, int32_t font_size);
QS_CORE_API int32_t image_session_add(int32_t session, int32_t kind, int32_t x, int32_t y, int32_t width,
                                      int32_t height, int32_t color, int32_t stroke);
QS_CORE_API int32_t image_session_update_rgba(int32_t session, int32_t index, int32_t x, int32_t y, int32_t width,
                                              int32_t height, int32_t color, int32_t stroke, double opacity,
                                              int32_t font_size);
QS_CORE_API int32_t image_session_update(int32_t session, int32_t index, int32_t x, int32_t y, int32_t width,
                                         int32_t height, int32_t color, int32_t stroke, int32_t font_size);
QS_CORE_API int32_t image_session_remove(int32_t session, int32_t index);
QS_CORE_API int32_t image_session_crop(int32_t session, int32_t x, int32_t y, int32_t width, int32_t height);
QS_CORE_API int32_t image_session_undo(int32_t session);
QS_CORE_API int32_t image_session_redo(int32_t session);
QS_CORE_API int32_t image_session_set_variant(int32_t session, int32_t index, int32_t property, double value);
QS_CORE_API int32_t image_session_geometry(int32_t session, CoreString id, double expected_revision, double x,
                                           double y, double width, double height, double font_size);
QS_CORE_API int32_t image_session_set_text(int32_t session, CoreString text);

/* Editor styles: per-tool style values (kinds 0-4, properties 0-5) and the constant style table. */
QS_CORE_API int32_t editor_style_create(void);
QS_CORE_API int32_t editor_style_dispose(int32_t style);
QS_CORE_API double editor_style_get(int32_t style, int32_t kind, int32_t property);
QS_CORE_API int32_t editor_style_set(int32_t style, int32_t kind, int32_t property, double value);
QS_CORE_API double editor_style_default(int32_t property);
QS_CORE_API double editor_style_step(int32_t property);
QS_CORE_API double editor_style_min(int32_t property);
QS_CORE_API double editor_style_max(int32_t property);
QS_CORE_API int32_t editor_style_property_mask(int32_t kind);
QS_CORE_API int32_t editor_style_shape_count(int32_t kind);
QS_CORE_API int32_t editor_style_visible_mask(int32_t kind, int32_t shape);
QS_CORE_API double editor_style_swatch_size(void);
QS_CORE_API double editor_style_group_gap(void);

/* Edit candidates: prepared, unpublished changes of an image session. */
QS_CORE_API int32_t image_session_prepare_command(int32_t session, int32_t style, CoreString command,
                                                  CoreString style_patch, double expected_revision);
QS_CORE_API int32_t capture_candidate_ready(int32_t session, int32_t candidate);
QS_CORE_API int32_t capture_candidate_commit(int32_t session, int32_t candidate);
QS_CORE_API int32_t capture_candidate_commit_many(CoreString request);
QS_CORE_API int32_t capture_candidate_close(int32_t candidate);
QS_CORE_API CoreString capture_candidate_document(int32_t candidate);
QS_CORE_API int32_t capture_candidate_count(int32_t candidate);
QS_CORE_API double capture_candidate_value(int32_t candidate, int32_t index, int32_t field);
QS_CORE_API CoreString capture_candidate_text(int32_t candidate, int32_t index);
QS_CORE_API double capture_candidate_viewport_value(int32_t candidate, int32_t field);

/* Capture UI sessions: at most 64 live. */
QS_CORE_API int32_t capture_ui_open(double width, double height);
QS_CORE_API int32_t capture_ui_close(int32_t session);

/* ---- video editor (legacy documents and sessions) ---- */
/* Export profile and legacy edit plan: request JSON text in, reply JSON text out. */
QS_CORE_API CoreString export_profile(CoreString request);
QS_CORE_API CoreString edit_plan(CoreString request);
/* Timeline helpers in milliseconds and points; NaN for arguments outside their domain.
 * edge: 0 start handle, 1 end handle. */
QS_CORE_API double video_timeline_trim_boundary(int32_t edge, double value, double start, double end,
                                                double duration, double minimum_gap);
QS_CORE_API double video_timeline_tick_step(double span, double width, double minimum_spacing);
QS_CORE_API double video_timeline_time_for_x(double x, double duration, double left, double width);
QS_CORE_API double video_timeline_x_for_time(double time, double duration, double left, double width);
/* Legacy edit sessions, numbered from 0. draft may be empty (a new document). */
QS_CORE_API CoreString video_open(CoreString source, CoreString draft);
QS_CORE_API CoreString video_command(int32_t session, CoreString command);
QS_CORE_API CoreString video_seek(int32_t session, double source_ms);
QS_CORE_API CoreString video_snapshot(int32_t session);
QS_CORE_API double video_source_time(int32_t session, double output_ms);
QS_CORE_API void video_dispose(int32_t session);
/* Legacy edit handles (session number + 1; 0 is failure). Edits answer 1 done, 0 refused;
 * native_video_error names the reason (handle 0: the last failed open). */
QS_CORE_API int32_t native_video_open(int32_t duration_ms, int32_t width, int32_t height, int32_t has_audio);
QS_CORE_API int32_t native_video_resume(int32_t duration_ms, int32_t width, int32_t height, int32_t has_audio,
                                        CoreString draft);
QS_CORE_API int32_t native_video_trim(int32_t handle, int32_t start_ms, int32_t end_ms);
QS_CORE_API int32_t native_video_cut(int32_t handle, int32_t start_ms, int32_t end_ms);
QS_CORE_API int32_t native_video_clear_cuts(int32_t handle);
QS_CORE_API int32_t native_video_crop(int32_t handle, int32_t x, int32_t y, int32_t width, int32_t height);
QS_CORE_API int32_t native_video_reset_crop(int32_t handle);
QS_CORE_API int32_t native_video_mute(int32_t handle, int32_t muted);
QS_CORE_API int32_t native_video_undo(int32_t handle);
QS_CORE_API int32_t native_video_redo(int32_t handle);
QS_CORE_API int32_t native_video_reset(int32_t handle);
QS_CORE_API int32_t native_video_duration(int32_t handle);
QS_CORE_API int32_t native_video_segment_count(int32_t handle);
/* field: 0 sourceStartMs, 1 sourceEndMs, 2 outputStartMs, 3 outputEndMs */
QS_CORE_API int32_t native_video_segment_value(int32_t handle, int32_t index, int32_t field);
/* field: 0 trim start, 1 trim end, 2 muted, 3 can undo, 4 can redo, 5 number of cuts */
QS_CORE_API int32_t native_video_edit_value(int32_t handle, int32_t field);
/* field: 0 x, 1 y, 2 width, 3 height */
QS_CORE_API int32_t native_video_crop_value(int32_t handle, int32_t field);
QS_CORE_API CoreString native_video_snapshot(int32_t handle);
QS_CORE_API CoreString native_video_error(int32_t handle);
QS_CORE_API void native_video_close(int32_t handle);

/* ---- capture gestures and numbered rectangles ---- */
QS_CORE_API CoreString image_contribution_command(CoreString request);
QS_CORE_API CoreString capture_ui_event(CoreString request);
QS_CORE_API int32_t image_session_shape_begin(int32_t session, int32_t kind, int32_t colour, int32_t shape, double x,
                                              double y, double stroke, double opacity, double block_size);
QS_CORE_API int32_t image_session_tool_begin(int32_t session, CoreString command, int32_t colour, int32_t shape,
                                             double x, double y, double stroke, double opacity, double block_size);
QS_CORE_API int32_t image_session_shape_event(int32_t session, int32_t phase, double x, double y);


/* ---- text and property edits ---- */
/* One open edit per image session, text (tool 3) or properties (tools 1, 2, 4); handles 1..,
 * 0 when refused. mode: 0 tool defaults, 1 new text, 2 existing annotation. Every call that
 * changes or consumes an edit names its version (value field 0). Getters answer -1 or the
 * empty text for an edit that is not the session's open one. */
QS_CORE_API int32_t capture_text_begin(int32_t session, int32_t style, int32_t mode, CoreString id,
                                       double expected_revision, double x, double y, double width, double height);
QS_CORE_API int32_t capture_properties_begin(int32_t session, int32_t style, int32_t tool, CoreString id,
                                             CoreString contribution, double expected_revision);
QS_CORE_API int32_t capture_text_cancel(int32_t session, int32_t edit, int32_t version);
QS_CORE_API double capture_text_measured_height(int32_t session, int32_t edit, int32_t version, double measured);
/* purpose: 1 to commit, 0 to preview; answers a candidate handle or 0. */
QS_CORE_API int32_t capture_text_prepare(int32_t session, int32_t edit, int32_t version, int32_t purpose,
                                         double measured);
QS_CORE_API int32_t capture_text_event_json(int32_t session, int32_t edit, int32_t version, CoreString event);
/* Properties panel input: 0 nothing changed, 1 taken, 2 open the colour picker. */
QS_CORE_API int32_t capture_text_ui_event(int32_t session, int32_t edit, int32_t version, CoreString event,
                                          double width, double height);
/* text_mode: 1 the text field, 0 the properties panel; dark: 0 or 1. Answers a UI frame reply. */
QS_CORE_API CoreString capture_text_frame(int32_t session, int32_t edit, int32_t text_mode, int32_t dark,
                                          double width, double height, double scale);
QS_CORE_API CoreString capture_text_text(int32_t session, int32_t edit, int32_t field);
QS_CORE_API double capture_text_value(int32_t session, int32_t edit, int32_t field);
QS_CORE_API CoreString capture_text_snapshot(int32_t session, int32_t edit);


/* ---- capture toolbar ---- */
/* Toolbars: one per image session, handles 1.., at most 16 live, 0 when refused. The snapshot
 * is a tool-registry snapshot; the toolbar copies what it needs, so it may be closed at once.
 * Every call except close treats a toolbar whose image or style session is gone as unknown.
 * value fields: 0 active tool kind, 1 active tool interaction, 2 generation, 3 width and
 * 4 height in points, 5 pending effect kind (1 refresh, 2 copy, 3 close, 4 pin, 5 recognise
 * text, 6 translate, 7 scrolling capture, 8 run plug-in tool, 9 save), 6 pending ticket,
 * 7 pending candidate; -1 for anything else. text fields: 0 active tool id, 1 its drag-rectangle
 * command, 2 pending item id, 3 pending payload, 4 status message. */
QS_CORE_API int32_t capture_toolbar_open(int32_t image_session, int32_t style_session, int32_t snapshot);
QS_CORE_API int32_t capture_toolbar_close(int32_t toolbar);
QS_CORE_API int32_t capture_toolbar_context(int32_t toolbar, CoreString context);
QS_CORE_API int32_t capture_toolbar_surface_color(int32_t dark);
QS_CORE_API int32_t capture_toolbar_activate(int32_t toolbar, int32_t generation, CoreString id);
/* result: 1 done, 0 failed (the message is shown to the user). */
QS_CORE_API int32_t capture_toolbar_ack(int32_t toolbar, int32_t ticket, int32_t result, CoreString message);
QS_CORE_API int32_t capture_toolbar_tool_enabled(int32_t toolbar, int32_t kind);
QS_CORE_API double capture_toolbar_value(int32_t toolbar, int32_t field);
QS_CORE_API CoreString capture_toolbar_text(int32_t toolbar, int32_t field);
/* 1: redraw or perform the queued effect; 0: nothing changed or refused. */
QS_CORE_API int32_t capture_toolbar_event(int32_t toolbar, int32_t generation, CoreString event);
/* dark: 0 or 1; width: the points the editor offers, 32 to 65536. The empty text when refused. */
QS_CORE_API CoreString capture_toolbar_frame(int32_t toolbar, int32_t dark, double width);
/* x, y, width, height of the floating toolbar on a screen area with a top-left origin. */
QS_CORE_API CoreDoubleArray capture_ui_measured_toolbar_frame(double screen_width, double screen_height,
                                                              double selection_x, double selection_y,
                                                              double selection_width, double selection_height,
                                                              double toolbar_width, double toolbar_height);
QS_CORE_API CoreDoubleArray capture_ui_toolbar_frame(double screen_width, double screen_height, double selection_x,
                                                     double selection_y, double selection_width,
                                                     double selection_height, double toolbar_width,
                                                     double panel_width);


/* ---- toolbar reconfiguration ---- */
/* A tool-registry change in two phases: each toolbar stages a configuration from a snapshot of
 * the new registry (ids 1.., never reused, 0 when refused; a toolbar keeps at most one), then
 * one commit publishes the request [{"toolbar":t,"candidate":configuration},...] of 1 to 16
 * toolbars, all or none. A configuration that stopped being ready stays staged until it is
 * closed or replaced; closing the toolbar or disposing of its image session closes it too. */
QS_CORE_API int32_t capture_toolbar_config_prepare(int32_t toolbar, int32_t snapshot);
QS_CORE_API int32_t capture_toolbar_config_ready(int32_t toolbar, int32_t configuration);
QS_CORE_API int32_t capture_toolbar_config_commit_many(CoreString request);
QS_CORE_API int32_t capture_toolbar_config_close(int32_t configuration);


/* ---- plug-in contracts and tool registry ---- */
/* First-generation plug-in contract checks: JSON text in, reply text out ("ok" first). */
QS_CORE_API CoreString plugin_manifest_validate(CoreString manifest);
QS_CORE_API CoreString plugin_request_prepare(CoreString request);
QS_CORE_API CoreString plugin_output_validate(CoreString output);
/* Tool registry documents. normalize takes a saved layout or the empty text; update takes
 * {"layout","command"}; resolve and resolve_packages take {"layout","manifests","command"?} with
 * first-generation or package manifests. */
QS_CORE_API CoreString tool_registry_normalize(CoreString request);
QS_CORE_API CoreString tool_registry_update(CoreString request);
QS_CORE_API CoreString tool_registry_resolve(CoreString request);
QS_CORE_API CoreString tool_registry_resolve_packages(CoreString request);
/* Tool registry snapshots: handles 1.., never reused, at most 64 open; 0 means refused. A
 * document opens only when its own layout and manifests resolve to it again. Sections: 0
 * screenshot, 1 recording, 2 videoEditing. Text fields: 0 id, 1 pluginId, 2 title, 3 icon,
 * 4 command, 5 action, 6 payload JSON, 7 unavailable reason, 8 toolId, 9 target, 10 requires.
 * Value fields: 0 enabled, 1 available, 2 finish slot, 3 kind, 4 type (1 annotation, 2 action,
 * 3 command), 5 interaction (0 invoke, 1 annotation, 2 dragRect), 6 defaultEnabled,
 * 7 capability. Readers answer -1 or the empty text for anything that does not exist. */
QS_CORE_API int32_t tool_registry_snapshot_open_packages(CoreString document, int32_t mask);
QS_CORE_API int32_t tool_registry_snapshot_open(CoreString document, int32_t mask);
QS_CORE_API int32_t tool_registry_snapshot_close(int32_t snapshot);
QS_CORE_API CoreString tool_registry_snapshot_layout(int32_t snapshot);
QS_CORE_API int32_t tool_registry_snapshot_count(int32_t snapshot, int32_t section);
QS_CORE_API CoreString tool_registry_snapshot_text(int32_t snapshot, int32_t section, int32_t index, int32_t field);
QS_CORE_API int32_t tool_registry_snapshot_value(int32_t snapshot, int32_t section, int32_t index, int32_t field);
/* A new snapshot with the tool switched off (0) or on (1); other flags are refused. */
QS_CORE_API int32_t tool_registry_snapshot_set_enabled(int32_t snapshot, CoreString id, int32_t enabled);
/* A new snapshot with the tool moved before another; the empty text moves it to the end. */
QS_CORE_API int32_t tool_registry_snapshot_move(int32_t snapshot, CoreString id, CoreString before_id);


/* ---- plug-in application ---- */
/* One application per native plug-in host: at most 8 open, handles from 1, never reused.
 * open takes the index text (empty without an index file), {"archives":[{"digest","manifest"}…]}
 * and the tool layout (used only with an empty index) and answers {"application":h,"ok":true};
 * requirements answers {"packages":[{"pluginId","digest"}…],"ok":true}; request runs one JSON
 * operation {"op":…} (replies write "ok" last); close answers 1 once the application had
 * nothing left running and is gone, else 0. reply_field picks key[index].subkey out of a reply
 * (index < 0 and an empty subkey for none), as JSON for mode 1, else a string's characters; the
 * empty text when absent. encode_utf8 answers null for a text with an unpaired surrogate;
 * decode_utf8 skips one byte-order mark and answers the empty text for malformed UTF-8. */
QS_CORE_API CoreString plugin_application_open(CoreString index, CoreString archives, CoreString layout);
QS_CORE_API CoreString plugin_application_requirements(CoreString index);
QS_CORE_API CoreString plugin_application_request(int32_t application, CoreString request);
QS_CORE_API int32_t plugin_application_close(int32_t application);
QS_CORE_API CoreString plugin_application_reply_field(CoreString reply, CoreString key, int32_t index,
                                                      CoreString subkey, int32_t mode);
QS_CORE_API CoreBytes plugin_application_encode_utf8(CoreString text);
QS_CORE_API CoreString plugin_application_decode_utf8(CoreBytes bytes);


/* ---- shortcuts ---- */
/* Resolves a shortcut set: request {"order","global","defaults","saved","command"?,"external"?}
 * in, {"ok":true,"bindings":{…}} or the error envelope out. Modifier masks are 0 to 15: Control 1,
 * Option 2, Shift 4, Command 8. */
QS_CORE_API CoreString shortcut_bindings_resolve(CoreString request);
/* 1 when the mask is 0 to 15 and, with global set, holds Control, Option or Command. */
QS_CORE_API int32_t shortcut_modifiers_allowed(int32_t mask, int32_t global);
/* 0 valid, 1 a letter or digit without a primary modifier, 2 the same as the first or second
 * other binding, 3 invalid (keys: 0 none, 48-57, 65-90, 256-279). */
QS_CORE_API int32_t shortcut_validate(int32_t key, int32_t modifiers, int32_t key1, int32_t modifiers1,
                                      int32_t key2, int32_t modifiers2);

/* ---- release selection ---- */
/* Picks the newest qualifying release of a release index (JSON list text) for the running
 * version and a platform (0 macOS arm64, 1 Windows x64, 2 Linux x64). Answers a handle (1..,
 * never reused, at most 16 live) or 0 when refused. Status: 0 nothing newer, 1 newer with a
 * usable download, 2 newer without one; -1 for an unknown handle. Texts 0-7: version, download
 * address, file name, SHA-256 digest, feed address, release page, mirror address, feed mirror
 * address (empty when unset or unknown). */
QS_CORE_API int32_t update_release_create(CoreString version, int32_t platform, CoreString body);
QS_CORE_API int32_t update_release_status(int32_t release);
QS_CORE_API CoreString update_release_text(int32_t release, int32_t index);
QS_CORE_API int32_t update_release_size(int32_t release);
QS_CORE_API void update_release_dispose(int32_t release);
/* -1, 0 or 1; 2 when either text is not a version. */
QS_CORE_API int32_t update_version_compare(CoreString a, CoreString b);


/* ---- pin rules ---- */
/* Feature states 0 disabled, 1 enabled, 2 disabling; events 0 enable, 1 begin disabling,
 * 2 finish disabling. Pin host kinds are 1 to 3; booleans are any non-zero value. Geometry has
 * y pointing down. No function reports an error: a refusal answers its neutral value (0, the
 * pin's own hidden flag, or a frame of five zeros). */
QS_CORE_API int32_t feature_can_invoke(int32_t state);
QS_CORE_API int32_t feature_transition(int32_t state, int32_t event);
/* events: 1 show selected, 2 hide selected, 3 show all, 4 hide all, 6 restore hidden */
QS_CORE_API int32_t pin_hidden_after(int32_t kind, int32_t event, int32_t hidden, int32_t click_through,
                                     int32_t selected);
/* 0 nothing, 1 show selected, 2 hide selected, 3 restore all hidden, 4 hide all, 5 refuse */
QS_CORE_API int32_t pin_visibility_action(int32_t kind, int32_t has_selection, int32_t selected_hidden,
                                          int32_t selected_click_through, int32_t any_hidden,
                                          int32_t recovery_key_registered);
QS_CORE_API double pin_opacity(int32_t kind, int32_t direction, double opacity);
QS_CORE_API double pin_zoom_step(int32_t direction, double scale);
QS_CORE_API double pin_initial_scale(double source_width, double source_height, double area_width,
                                     double area_height);
QS_CORE_API double pin_scale(int32_t kind, double requested, double source_width, double source_height,
                             double area_width, double area_height);
/* handle bits: 1 left, 2 right, 4 top, 8 bottom; answers {x, y, width, height, scale} */
QS_CORE_API CoreDoubleArray pin_resize_frame(int32_t kind, int32_t handle, double start_x, double start_y,
                                             double source_width, double source_height, double start_scale,
                                             double dx, double dy, double area_x, double area_y,
                                             double area_width, double area_height);
QS_CORE_API int32_t pin_hit_handle(double width, double height, double x, double y, double margin);
QS_CORE_API double pin_scroll_scale(double scale, double delta);


/* ---- video projects and media plans ---- */
/* Project sessions, numbered from 0, at most 64 live. Replies are JSON texts: the snapshot
 * {"ok":true,"session","revision","document","plan","canUndo","canRedo"} or the error envelope.
 * draft may be empty (a new project); a schema-1 draft is migrated. */
QS_CORE_API CoreString video_project_open(CoreString source, CoreString draft);
QS_CORE_API CoreString video_project_snapshot(int32_t session);
QS_CORE_API CoreString video_project_command(int32_t session, CoreString request);
QS_CORE_API void video_project_close(int32_t session);
/* Media plans: frozen copies of a session's current revision; handles from 1, at most 64 open,
 * 0 when refused. Getters answer -1 for an unknown plan, field, index or track.
 * value field: 0 width, 1 height, 2 video clips, 3 audio clips (0 when muted), 4 quality, 5 muted.
 * number index: 0 output duration (ticks), 1 source duration (ms), 2-5 crop x, y, width, height.
 * clip track: 0 video, 1 audio; field: 0 startTicks, 1 sourceStartTicks, 2 sourceEndTicks,
 * 3 durationTicks. */
QS_CORE_API int32_t video_media_plan_open(int32_t session);
QS_CORE_API void video_media_plan_close(int32_t plan);
QS_CORE_API int32_t video_media_plan_value(int32_t plan, int32_t field);
QS_CORE_API double video_media_plan_number(int32_t plan, int32_t index);
QS_CORE_API double video_media_plan_clip_number(int32_t plan, int32_t track, int32_t index, int32_t field);


/* ---- video editor host ---- */
/* Video editors: the core behind one video editor window. Handles from 1, at most 16 unreleased;
 * 0 when refused. The media path is 1 to 32,768 units without U+0000; the draft may be empty.
 * open_unsaved treats any draft as unsaved and queues its save.
 * value key: 0 phase (1 open, 2 closing, 3 closed), 1 dirty, 2 media ready, 3 exporting,
 * 4 pointer capture, 5 playing, 6 media generation; -1 for an unknown editor or key.
 * text key: 0 media path, 1 document JSON, 2 current message; empty when unknown.
 * number key: 0 revision, 1 saved revision, 2 loaded media revision, 3 output ms,
 * 4 preview rate, 5 export progress; -1 when unknown.
 * frame: the UI frame reply; empty for an unknown or closed editor. Refused calls answer 0. */
QS_CORE_API int32_t video_editor_open(CoreString media_path, CoreString source, CoreString draft);
QS_CORE_API int32_t video_editor_open_unsaved(CoreString media_path, CoreString source, CoreString draft);
QS_CORE_API int32_t video_editor_release(int32_t editor);
QS_CORE_API int32_t video_editor_value(int32_t editor, int32_t key);
QS_CORE_API CoreString video_editor_text(int32_t editor, int32_t key);
QS_CORE_API double video_editor_number(int32_t editor, int32_t key);
QS_CORE_API CoreString video_editor_state(int32_t editor);
QS_CORE_API CoreString video_editor_frame(int32_t editor, double width, double height);
QS_CORE_API int32_t video_editor_retry(int32_t editor);
QS_CORE_API int32_t video_editor_waveform(int32_t editor, CoreString waveform);
QS_CORE_API int32_t video_editor_playback(int32_t editor, int32_t generation, int32_t playing, double output_ms);
QS_CORE_API int32_t video_editor_media_failed(int32_t editor, int32_t generation, CoreString message);
QS_CORE_API int32_t video_editor_event(int32_t editor, CoreString event);
QS_CORE_API int32_t video_editor_command(int32_t editor, CoreString request);
/* Effects: take answers the ticket of the next admissible effect, now pending, or 0. Kinds:
 * 1 load media, 2 save draft, 3 seek, 4 play, 5 preview rate, 6 choose destination, 7 export,
 * 8 cancel export, 9 close. The getters answer only pending tickets (kind, generation and plan 0,
 * revision and number -1, text empty otherwise). ack status: 0 done, 1 failed, 2 cancelled;
 * a choose-destination done carries the path as its message. */
QS_CORE_API int32_t video_editor_take_effect(int32_t editor);
QS_CORE_API int32_t video_editor_effect_kind(int32_t editor, int32_t ticket);
QS_CORE_API int32_t video_editor_effect_generation(int32_t editor, int32_t ticket);
QS_CORE_API double video_editor_effect_revision(int32_t editor, int32_t ticket);
QS_CORE_API int32_t video_editor_effect_plan(int32_t editor, int32_t ticket);
QS_CORE_API CoreString video_editor_effect_text(int32_t editor, int32_t ticket);
QS_CORE_API double video_editor_effect_number(int32_t editor, int32_t ticket);
QS_CORE_API int32_t video_editor_ack(int32_t editor, int32_t ticket, int32_t status, CoreString message);
QS_CORE_API int32_t video_editor_export_progress(int32_t editor, int32_t ticket, double fraction);
QS_CORE_API int32_t video_editor_request_close(int32_t editor, int32_t force);


/* ---- video editor UI ---- */
/* Editor UI sessions, handles from 0, at most 64 live; open answers -1 when the snapshot reply
 * is refused or no handle is left. Events and frames answer reply JSON text; close answers 0. */
QS_CORE_API int32_t video_ui_open(CoreString snapshot);
QS_CORE_API CoreString video_ui_event(int32_t handle, CoreString event);
QS_CORE_API CoreString video_ui_frame(int32_t handle, double width, double height);
QS_CORE_API int32_t video_ui_close(int32_t handle);


/* ---- recording ---- */
/* Recording flows: handles 1.., at most 64 live; open refuses with 0. Events (1 begin, 2 selected,
 * 3 tick, 4 started, 5 stop, 6 finished, 7 failed, 8 cancel) carry the caller's time in ms and
 * answer -1 when refused. Values by key: 0 phase, 1 countdown seconds, 2 elapsed ms,
 * 3 in progress, 4 before capture, 5 capturing; -1 for an unknown flow or key. Close answers 0
 * while the flow is in progress (phases 1-5), else 1. */
QS_CORE_API int32_t recording_flow_open(void);
QS_CORE_API int32_t recording_flow_event(int32_t flow, int32_t event, double time);
QS_CORE_API int32_t recording_flow_value(int32_t flow, int32_t key);
QS_CORE_API int32_t recording_flow_close(int32_t flow);
/* Plans and capabilities: request JSON or a plain name in, reply JSON out. */
QS_CORE_API CoreString recording_plan(CoreString request);
QS_CORE_API CoreString recording_request_plan(CoreString request);
QS_CORE_API CoreString recording_capabilities(CoreString platform);
QS_CORE_API CoreString recording_status(CoreString state);
QS_CORE_API CoreString recording_transition(CoreString state, CoreString event);
/* Always six values: width, height, frames per second, system audio, microphone, countdown
 * seconds; six zeros for an invalid request. */
QS_CORE_API CoreInt32Array native_recording_plan(int32_t platform, int32_t width, int32_t height,
                                                 int32_t system_audio);
/* Countdown panel of a flow: its text, its 14 layout numbers (panel, text box and button
 * rectangles, font size, action code; all zeros when there is nothing to show) and the action
 * code under a point (0 outside the button). */
QS_CORE_API CoreString recording_ui_text(int32_t flow);
QS_CORE_API CoreDoubleArray recording_ui_frame(int32_t flow, double width, double height);
QS_CORE_API int32_t recording_ui_hit(int32_t flow, double x, double y, double width, double height);


/* ---- self-check ---- */
/* 1 when the sample annotation document and the sample legacy edit plan both answer as expected. */
QS_CORE_API int32_t preview_core_check(void);

#ifdef __cplusplus
}
#endif

#endif
