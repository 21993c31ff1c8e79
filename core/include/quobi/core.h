/* Quobi Snap core: the flat C interface of the portable core.
 *
 * Texts are UTF-16, bytes are raw, arrays hold doubles; each carries its signed 32-bit
 * element count in the 4 bytes in front of the pointer. Every returned object carries one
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

/* ---- image sessions, styles, candidates, capture UI ---- */

/* ---- video editor (legacy documents and sessions) ---- */

/* ---- self-check ---- */

#ifdef __cplusplus
}
#endif

#endif
