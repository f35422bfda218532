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
 * The engine keeps module-level state: run one RX_Run at a time per process. */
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

/* Releases a result DIB: none on success, the handle when it could not be released. */
RX_EXPORT HGLOBAL RX_CALL TV_DestroyRemoveLinesImage(HGLOBAL handle);

#ifdef __cplusplus
}
#endif

#endif /* RULOX_H */
