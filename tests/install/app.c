/* A caller outside the tree: built against the installed package, runs a page through the
 * exports and checks that a ruled page comes back with its rule gone and the rule reported. */
#include <rulox/rulox.h>
#include <stdio.h>
#include <string.h>

enum { W = 200, H = 60, STRIDE = 28 };

int main(void) {
    HGLOBAL in = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 48 + STRIDE * H);
    unsigned char *p = (unsigned char *)GlobalLock(in);
    const unsigned int header[] = {40, W, H, 0x00010001u, 0,           STRIDE * H,
                                   0,  0, 2, 2,           0x00FFFFFFu, 0};
    memcpy(p, header, sizeof header);
    for (int r = 20; r < 23; ++r) /* a rule three rows thick */
        memset(p + 48 + r * STRIDE + 2, 0xFF, 20);
    GlobalUnlock(in);

    RxContext *ctx = RX_Init();
    int rc = RX_Run(ctx, in, RX_HORIZONTAL);
    HGLOBAL out = RX_GetRemoveLinesImage(ctx);
    int ink = 0;
    if (out != NULL) {
        const unsigned char *q = (const unsigned char *)GlobalLock(out);
        for (int i = 0; i < STRIDE * H; ++i)
            ink += q[48 + i] != 0;
        GlobalUnlock(out);
    }
    TV_DestroyRemoveLinesImage(out);

    /* The same page with options: the rule is reported where it was drawn. */
    RxOptions options = {sizeof(RxOptions), RX_REPAIR_CROSSINGS | RX_EDGE_RULES};
    int rcOptions = RX_RunWithOptions(ctx, in, RX_HORIZONTAL, &options);
    TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
    int count = 0;
    const RxLineInfo *lines = RX_GetRemovedLines(ctx, &count);
    int reported = count == 1 && lines[0].direction == RX_HORIZONTAL && lines[0].x1 == 16 &&
                   lines[0].x2 == 175 && lines[0].y1 == H - 1 - 21;
    RX_Done(ctx);
    GlobalFree(in);
    printf("rc=%d ink=%d rcOptions=%d lines=%d\n", rc, ink, rcOptions, count);
    return rc == RX_OK && out != NULL && ink == 0 && rcOptions == RX_OK && reported ? 0 : 1;
}
