// A caller of the image kit outside the tree: built against the installed package, it draws a
// ruled page, makes it the engine's page, cleans it and checks that the rule is gone.
#include <rulox/imagekit.h>
#include <rulox/rulox.h>

#include <cstdio>
#include <cstring>

int main() {
    CxImage page;
    if (!page.Create(200, 60, 8)) {
        std::printf("kit caller: cannot create a page: %s\n", page.GetLastError());
        return 1;
    }
    for (uint32_t row = 0; row < page.GetHeight(); ++row)
        std::memset(page.GetBits(row), row >= 20 && row < 23 ? 0 : 255, page.GetEffWidth());
    if (!MakeEnginePage(page)) {
        std::printf("kit caller: %s\n", page.GetLastError());
        return 1;
    }
    HGLOBAL in = page.CopyToHandle();
    RxContext *ctx = RX_Init();
    const int rc = RX_Run(ctx, in, RX_HORIZONTAL);
    CxImage cleaned;
    const bool read = rc == RX_OK && cleaned.CreateFromHANDLE(RX_GetRemoveLinesImage(ctx));
    TV_DestroyRemoveLinesImage(RX_GetRemoveLinesImage(ctx));
    RX_Done(ctx);
    GlobalFree(in);
    int ink = 0;
    for (uint32_t y = 0; read && y < cleaned.GetHeight(); ++y)
        for (uint32_t x = 0; x < cleaned.GetWidth(); ++x)
            ink += IsInk(cleaned.GetPixelColor(x, y));
    if (!read || ink != 0) {
        std::printf("kit caller: run %d, %d ink pixels left\n", rc, ink);
        return 1;
    }
    std::printf("kit caller: the rule is gone\n");
    return 0;
}
