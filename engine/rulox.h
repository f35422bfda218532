/* Rulox line-removal engine: the public interface.
 *
 * A caller creates a context, runs one page through it, takes the cleaned page and
 * releases both:
 *
 *     RxContext *ctx = RX_Init();
 *     int rc = RX_Run(ctx, dib, RX_HORIZONTAL | RX_VERTICAL);
 *     HGLOBAL out = RX_GetRemoveLinesImage(ctx);   // none unless rc == RX_OK
 *     ...copy the page out of `out`...
 *     TV_DestroyRemoveLinesImage(out);
 *     RX_Done(ctx);
 *
 * Pages cross the interface as packed one-bit DIBs (a 40-byte BITMAPINFOHEADER, two palette
 * entries, the rows from offset 48) in global memory blocks. The input is only read and stays
 * the caller's. The result is bottom-up with the palette white then black, so a 1 bit is ink;
 * it belongs to the caller, who releases it with TV_DestroyRemoveLinesImage.
 *
 * Threads: a run keeps all its working state to itself, so runs on different contexts may go on
 * at the same time on different threads. Runs on one context go one at a time, and the context
 * is not to be used while one runs (RX_GetRemoveLinesImage, RX_GetRemovedLines, RX_Done).
 *
 * Caller errors the engine cannot detect: a context used after RX_Done (RX_Done twice
 * included), and a result DIB released twice. As with any handle, each is released once. */
#ifndef RULOX_H
#define RULOX_H

#ifdef _WIN32
#include <windows.h>
#else
#include "globalmem.h"
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define RX_CALL __stdcall
#else
#define RX_CALL
#endif

#if defined(_WIN32)
#define RX_EXPORT
#elif defined(__GNUC__)
#define RX_EXPORT __attribute__((visibility("default")))
#else
#define RX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of RX_Run. */
#define RX_OK 0
#define RX_ERR_NO_CONTEXT (-1)
#define RX_ERR_NO_MEMORY 1
#define RX_ERR_BAD_PAGE 2

/* Direction bits; every other bit is ignored. */
#define RX_HORIZONTAL 1
#define RX_VERTICAL 2

typedef struct RxContext RxContext;

/* A new, empty context, or none when memory runs out. */
RX_EXPORT RxContext *RX_CALL RX_Init(void);

/* Releases the context and the bitmaps it holds; never the result DIB. None is ignored. */
RX_EXPORT void RX_CALL RX_Done(RxContext *context);

/* Removes the lines selected by `directions` from the page in `dib`.
 * Returns RX_OK, RX_ERR_NO_CONTEXT, RX_ERR_NO_MEMORY or RX_ERR_BAD_PAGE. */
RX_EXPORT int RX_CALL RX_Run(RxContext *context, HGLOBAL dib, int directions);

/* The result DIB of the last successful run, or none. Asking twice gives the same handle. */
RX_EXPORT HGLOBAL RX_CALL RX_GetRemoveLinesImage(RxContext *context);

/* Releases a result DIB: none on success, the handle when it could not be released. A block
 * that is not in the form of a result DIB (the caller's own input page, say) is not released
 * and comes back. */
RX_EXPORT HGLOBAL RX_CALL TV_DestroyRemoveLinesImage(HGLOBAL handle);

/* ---- Extended interface ------------------------------------------------------------------
 *
 * RX_RunWithOptions runs a page like RX_Run, with options; RX_GetRemovedLines then lists the
 * lines that run removed:
 *
 *     RxOptions options = {sizeof(RxOptions), RX_REPAIR_CROSSINGS | RX_EDGE_RULES};
 *     int rc = RX_RunWithOptions(ctx, dib, RX_HORIZONTAL | RX_VERTICAL, &options);
 *     int count = 0;
 *     const RxLineInfo *lines = RX_GetRemovedLines(ctx, &count);
 */

/* Result code of RX_RunWithOptions beside those of RX_Run: the options record is malformed. */
#define RX_ERR_BAD_OPTIONS 3

/* Option flags; every other bit is ignored. */
#define RX_REPAIR_CROSSINGS 1 /* give back the ink of strokes that cross or end on a rule */
#define RX_EDGE_RULES 2       /* find and remove rules that touch or run along the page edges */
#define RX_THICK_RULES 4      /* find and remove rules 11 to 40 pixels thick (borders, frames) */
#define RX_SHORT_DASHES 8     /* find and remove rules of dashes (8 to 160 px) or dots */
/* Every option flag: the enhanced mode of the command (--enhanced) and the other front ends. */
#define RX_ENHANCED (RX_REPAIR_CROSSINGS | RX_EDGE_RULES | RX_THICK_RULES | RX_SHORT_DASHES)

/* Options of one run. `size` is the number of bytes of the record the caller knows, normally
 * sizeof(RxOptions); fields beyond it count as zero, so a record that grows stays compatible.
 * Zero in every field (or no record at all) gives exactly what RX_Run gives. */
typedef struct RxOptions {
    int size;
    int flags;
} RxOptions;

/* One removed line. Points are pixels of the page, origin at its top-left corner: the ends of
 * the line's middle, left to right for a horizontal line and top to bottom for a vertical one,
 * both ends inside the line. */
typedef struct RxLineInfo {
    int direction; /* RX_HORIZONTAL or RX_VERTICAL */
    int x1, y1;    /* first end */
    int x2, y2;    /* last end */
    int thickness; /* average thickness, in pixels */
    int joined;    /* 1 when the line was joined from pieces (a broken or dashed line), else 0 */
} RxLineInfo;

/* Removes the lines selected by `directions` from the page in `dib`, as RX_Run does, with the
 * flags of `options` (none means all defaults). With default options the result is exactly
 * that of RX_Run. Returns the codes of RX_Run, or RX_ERR_BAD_OPTIONS when options->size is
 * negative. Every failed run, a refused options record included, leaves the context without a
 * result handle and without lines. */
RX_EXPORT int RX_CALL RX_RunWithOptions(RxContext *context, HGLOBAL dib, int directions,
                                        const RxOptions *options);

/* The lines removed by the last run of `context`: horizontal lines first, each direction in
 * the order the engine found them, top to bottom (left to right for vertical lines). Sets
 * *count (when given) and returns the first record, or none when there is none. Crossing repair
 * does not change the list. The records stay valid until the next run on the context or
 * RX_Done; a run through RX_Run leaves the list empty. */
RX_EXPORT const RxLineInfo *RX_CALL RX_GetRemovedLines(RxContext *context, int *count);

#ifdef __cplusplus
}
#endif

#endif /* RULOX_H */
