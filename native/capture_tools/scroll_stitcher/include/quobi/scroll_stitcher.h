/* Quobi Snap frame stitcher: joins the successive PNG screenshots of one scrolling region into
 * one tall image. Link with -lquobi_scroll -lpng -lz (and the C++ runtime, -lstdc++, when the
 * program is linked as C).
 *
 * Error codes (domain "dev.quobisnap.scroll"): 1 the frame cannot be read or has the wrong size,
 * 2 the frame size changed, 3 a fixed header or footer changed, 4 the content moved up, 5 the
 * content moved sideways, 6 no reliable alignment, 7 the image is full, 8 no output. Messages
 * are UTF-8 texts for the user; code is 0 and message empty when there is no error. code and
 * message may be NULL. A stitcher is used by one thread at a time. */
#ifndef QUOBI_SCROLL_STITCHER_H
#define QUOBI_SCROLL_STITCHER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QSScrollStitcherObject *QSScrollStitcherRef;

/* NULL when there is no memory for one. */
QSScrollStitcherRef qs_scroll_stitcher_create(void);
void qs_scroll_stitcher_free(QSScrollStitcherRef stitcher);

/* Adds one PNG frame: 0 the first frame started the image, 1 no movement (not used),
 * 2 appended, 3 refused (the stitcher is unchanged; code and message say why). */
int32_t qs_scroll_stitcher_append_png(QSScrollStitcherRef stitcher, const uint8_t *png, size_t size, int32_t *code,
                                      char message[256]);

/* 0 width, 1 frameHeight, 2 height, 3 acceptedFrames, 4 lastOffset, 5 fixedHeaderHeight,
 * 6 fixedFooterHeight, 7 fixedEdgesKnown (0/1); other fields 0. */
uint64_t qs_scroll_stitcher_value(QSScrollStitcherRef stitcher, int32_t field);

/* The stitched image as an 8-bit RGBA PNG in *png (release it with free()) and its size in
 * *size; false with code 8 when there is none. */
bool qs_scroll_stitcher_png(QSScrollStitcherRef stitcher, uint8_t **png, size_t *size, int32_t *code,
                            char message[256]);

/* Compares previous pixel (row + dy, column + dx) with current pixel (row, column); both buffers
 * hold width x height RGBA pixels. out: mean difference, share of strongly different samples,
 * detail. */
void qs_scroll_compare(const uint8_t *previous, const uint8_t *current, uint32_t width, uint32_t height,
                       uint32_t header, uint32_t footer, int32_t dy, int32_t dx, bool thorough, double out[3]);

#ifdef __cplusplus
}
#endif

#endif
