// The exports: context lifetime and one page run, plain or with options.
#include <cstddef>

#include "rx_internal.h"

namespace {

void ReleaseBitmap(RxBitmap *&bitmap) {
    if (bitmap == nullptr)
        return;
    RxDestroyBitmap(bitmap);
    RxFree(bitmap);
    bitmap = nullptr;
}

// Forgets what the last run left in the context: its bitmaps are released, its result handle
// (the caller's) is no longer returned, its line list is emptied.
void ClearContext(RxContext *context) {
    ReleaseBitmap(context->sourceBitmap);
    ReleaseBitmap(context->resultBitmap);
    context->resultHandle = nullptr;
    RxClearReport(&context->report);
}

// One page run: RX_Run when `withOptions` is false, otherwise a run with the option `flags`
// that also reports the lines it removes.
int RunPage(RxContext *context, HGLOBAL dib, int directions, bool withOptions, int flags) {
    if (context == nullptr)
        return RX_ERR_NO_CONTEXT;
    ClearContext(context);

    context->sourceBitmap = RxBitmapFromDib(dib);
    if (context->sourceBitmap == nullptr)
        return RX_ERR_BAD_PAGE;
    context->resultBitmap = RxNew<RxBitmap>();
    if (context->resultBitmap == nullptr) {
        ReleaseBitmap(context->sourceBitmap);
        return RX_ERR_NO_MEMORY;
    }
    const int rc = withOptions
                       ? RxRunWithOptions(context->sourceBitmap, context->resultBitmap, directions,
                                          flags, &context->report)
                       : RxRunPasses(context->sourceBitmap, context->resultBitmap, directions);
    if (rc != 0) {
        ReleaseBitmap(context->sourceBitmap);
        ReleaseBitmap(context->resultBitmap);
        RxClearReport(&context->report);
        return rc;
    }
    // The result rows already lie in the result block; the caller owns it from here.
    context->resultHandle = RxDibFromBitmap(context->resultBitmap);
    return RX_OK;
}

} // namespace

extern "C" {

RX_EXPORT RxContext *RX_CALL RX_Init(void) {
    return RxNew<RxContext>();
}

RX_EXPORT void RX_CALL RX_Done(RxContext *context) {
    if (context == nullptr)
        return;
    ClearContext(context);
    RxFree(context);
}

RX_EXPORT int RX_CALL RX_Run(RxContext *context, HGLOBAL dib, int directions) {
    return RunPage(context, dib, directions, false, 0);
}

RX_EXPORT int RX_CALL RX_RunWithOptions(RxContext *context, HGLOBAL dib, int directions,
                                        const RxOptions *options) {
    // Only the fields within the caller's size are read; the others count as zero.
    RxOptions known = {};
    if (options != nullptr) {
        if (options->size < 0) {
            if (context == nullptr)
                return RX_ERR_NO_CONTEXT;
            // A refused run leaves nothing of the last one, as every failed run does.
            ClearContext(context);
            return RX_ERR_BAD_OPTIONS;
        }
        const size_t size = size_t(options->size);
        if (size >= offsetof(RxOptions, flags) + sizeof(known.flags))
            known.flags = options->flags;
    }
    return RunPage(context, dib, directions, true, known.flags);
}

RX_EXPORT const RxLineInfo *RX_CALL RX_GetRemovedLines(RxContext *context, int *count) {
    const RxLineReport *report = context == nullptr ? nullptr : &context->report;
    if (count != nullptr)
        *count = report == nullptr ? 0 : report->count;
    return report == nullptr || report->count == 0 ? nullptr : report->lines;
}

RX_EXPORT HGLOBAL RX_CALL RX_GetRemoveLinesImage(RxContext *context) {
    return context == nullptr ? nullptr : context->resultHandle;
}

RX_EXPORT HGLOBAL RX_CALL TV_DestroyRemoveLinesImage(HGLOBAL handle) {
    // A block that is not in the form of a result (the caller's own page, say) is not the
    // engine's to free: it is handed back, as GlobalFree hands back a block it cannot release.
    if (handle != nullptr && !RxIsResultDib(handle))
        return handle;
    return GlobalFree(handle);
}

} // extern "C"
