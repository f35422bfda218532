// The five exports: context lifetime and one page run.
#include "rx_internal.h"

namespace {

void ReleaseBitmap(RxBitmap *&bitmap) {
    if (bitmap == nullptr)
        return;
    RxDestroyBitmap(bitmap);
    RxFree(bitmap);
    bitmap = nullptr;
}

} // namespace

extern "C" {

RX_EXPORT RxContext *RX_CALL RX_Init(void) {
    return RxNew<RxContext>();
}

RX_EXPORT void RX_CALL RX_Done(RxContext *context) {
    if (context == nullptr)
        return;
    ReleaseBitmap(context->sourceBitmap);
    ReleaseBitmap(context->resultBitmap);
    RxFree(context);
}

RX_EXPORT int RX_CALL RX_Run(RxContext *context, HGLOBAL dib, int directions) {
    if (context == nullptr)
        return RX_ERR_NO_CONTEXT;
    // A context that already served a run gives back its bitmaps instead of losing them;
    // the earlier result handle already belongs to the caller.
    ReleaseBitmap(context->sourceBitmap);
    ReleaseBitmap(context->resultBitmap);
    context->resultHandle = nullptr;

    context->sourceBitmap = RxBitmapFromDib(dib);
    if (context->sourceBitmap == nullptr)
        return RX_ERR_BAD_PAGE;
    context->resultBitmap = RxNew<RxBitmap>();
    if (context->resultBitmap == nullptr) {
        ReleaseBitmap(context->sourceBitmap);
        return RX_ERR_NO_MEMORY;
    }
    const int rc =
        RxRunPasses(context->sourceBitmap, context->resultBitmap, kRxPassMode, 1, directions);
    if (rc != 0) {
        ReleaseBitmap(context->sourceBitmap);
        ReleaseBitmap(context->resultBitmap);
        return rc;
    }
    context->resultHandle = RxDibFromBitmap(context->resultBitmap);
    if (context->resultHandle == nullptr) {
        // No result block could be made: nothing for the caller, so nothing kept.
        ReleaseBitmap(context->sourceBitmap);
        ReleaseBitmap(context->resultBitmap);
        return RX_ERR_NO_MEMORY;
    }
    return RX_OK;
}

RX_EXPORT HGLOBAL RX_CALL RX_GetRemoveLinesImage(RxContext *context) {
    return context == nullptr ? nullptr : context->resultHandle;
}

RX_EXPORT HGLOBAL RX_CALL TV_DestroyRemoveLinesImage(HGLOBAL handle) {
    return GlobalFree(handle);
}

} // extern "C"
