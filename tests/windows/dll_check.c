/* Checks Rulox.dll as a Windows caller uses it: loaded with LoadLibrary, every function bound by
 * ordinal, pages in movable global memory blocks of the system.
 *
 * Usage: dll_check DLL REFDIR NAME=ORDINAL...
 *   DLL       path of Rulox.dll
 *   REFDIR    the page and the results another build made of it (windows_reference):
 *             page.dib, result-1.dib, result-2.dib, result-3.dib
 *   NAME=ORD  the export table the DLL must have; every other ordinal up to the highest
 *             must be unassigned
 * Prints one line per failed check and exits 0 when all pass, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rulox.h"

typedef RxContext *(RX_CALL *InitFn)(void);
typedef void(RX_CALL *DoneFn)(RxContext *);
typedef int(RX_CALL *RunFn)(RxContext *, HGLOBAL, int);
typedef HGLOBAL(RX_CALL *GetImageFn)(RxContext *);
typedef HGLOBAL(RX_CALL *DestroyImageFn)(HGLOBAL);

typedef struct {
    InitFn init;
    DoneFn done;
    RunFn run;
    GetImageFn getImage;
    DestroyImageFn destroyImage;
} Engine;

typedef struct {
    unsigned char *bytes;
    size_t size;
} Block;

static int failures = 0;

static void Fail(const char *what, const char *detail) {
    printf("FAIL: %s%s%s\n", what, detail[0] ? ": " : "", detail);
    ++failures;
}

static void Check(int condition, const char *what) {
    if (!condition)
        Fail(what, "");
}

/* The whole file at `path`, or no bytes when it cannot be read. */
static Block ReadBlock(const char *dir, const char *name) {
    Block b = {NULL, 0};
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s", dir, name);
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        Fail("cannot open", path);
        return b;
    }
    if (fseek(f, 0, SEEK_END) == 0) {
        const long n = ftell(f);
        if (n >= 48 && fseek(f, 0, SEEK_SET) == 0) {
            b.bytes = (unsigned char *)malloc((size_t)n);
            if (b.bytes != NULL && fread(b.bytes, 1, (size_t)n, f) == (size_t)n)
                b.size = (size_t)n;
        }
    }
    fclose(f);
    if (b.size == 0)
        Fail("cannot read a DIB from", path);
    return b;
}

/* A new movable global block holding `b`, or none. */
static HGLOBAL MakeBlock(const Block *b) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, b->size);
    unsigned char *p = h ? (unsigned char *)GlobalLock(h) : NULL;
    if (p == NULL) {
        Fail("GlobalAlloc/GlobalLock", "no block");
        if (h)
            GlobalFree(h);
        return NULL;
    }
    memcpy(p, b->bytes, b->size);
    GlobalUnlock(h);
    return h;
}

/* Whether the global block `h` holds exactly the bytes of `b` (and is not shorter). */
static int BlockHolds(HGLOBAL h, const Block *b) {
    if (GlobalSize(h) < b->size)
        return 0;
    const unsigned char *p = (const unsigned char *)GlobalLock(h);
    if (p == NULL)
        return 0;
    const int same = memcmp(p, b->bytes, b->size) == 0;
    GlobalUnlock(h);
    return same;
}

static int Unlocked(HGLOBAL h) {
    return (GlobalFlags(h) & (GMEM_LOCKCOUNT | GMEM_INVALID_HANDLE)) == 0;
}

/* Binds `ordinal` and checks that the name binds to the same entry point. */
static FARPROC BindExport(HMODULE dll, const char *name, int ordinal) {
    char what[160];
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    FARPROC byName = GetProcAddress(dll, name);
    snprintf(what, sizeof what, "%s at ordinal %d", name, ordinal);
    if (byOrdinal == NULL)
        Fail("nothing exported", what);
    else if (byName != byOrdinal)
        Fail("the name binds elsewhere than the ordinal", what);
    return byOrdinal;
}

/* Checks the export table given on the command line and binds the engine's five functions. */
static int BindEngine(HMODULE dll, int count, char **table, Engine *e) {
    static FARPROC byOrdinal[65536];
    int highest = 0;
    for (int i = 0; i < count; ++i) {
        char name[128];
        int ordinal = 0;
        if (sscanf(table[i], "%127[^=]=%d", name, &ordinal) != 2 || ordinal < 1 ||
            ordinal > 65535) {
            Fail("bad export argument", table[i]);
            return 0;
        }
        byOrdinal[ordinal] = BindExport(dll, name, ordinal);
        if (ordinal > highest)
            highest = ordinal;
    }
    for (int ordinal = 1; ordinal <= highest + 1 && ordinal < 65536; ++ordinal) {
        if (byOrdinal[ordinal] == NULL && GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))) {
            char what[32];
            snprintf(what, sizeof what, "%d", ordinal);
            Fail("an unlisted ordinal is exported", what);
        }
    }
    e->init = (InitFn)(void (*)(void))byOrdinal[1];
    e->done = (DoneFn)(void (*)(void))byOrdinal[2];
    e->run = (RunFn)(void (*)(void))byOrdinal[3];
    e->getImage = (GetImageFn)(void (*)(void))byOrdinal[5];
    e->destroyImage = (DestroyImageFn)(void (*)(void))byOrdinal[6];
    if (e->init && e->done && e->run && e->getImage && e->destroyImage)
        return 1;
    Fail("the engine's functions are not all at ordinals 1, 2, 3, 5 and 6", "");
    return 0;
}

/* Runs `page` with `directions` and compares the result block with `expected`. The last run
 * releases the context before reading the result, which must outlive it. */
static void CheckRun(const Engine *e, const Block *page, int directions, const Block *expected,
                     int doneFirst) {
    char what[96];
    snprintf(what, sizeof what, "direction bits %d", directions);
    HGLOBAL in = MakeBlock(page);
    RxContext *ctx = e->init();
    if (in == NULL || ctx == NULL) {
        Fail("no input block or context", what);
        GlobalFree(in);
        e->done(ctx);
        return;
    }
    const int rc = e->run(ctx, in, directions);
    HGLOBAL out = e->getImage(ctx);
    if (rc != RX_OK || out == NULL) {
        Fail("RX_Run failed", what);
    } else {
        Check(e->getImage(ctx) == out, "RX_GetRemoveLinesImage asked twice differs");
        if (doneFirst) {
            e->done(ctx);
            ctx = NULL;
        }
        if (!Unlocked(out))
            Fail("the result block is locked", what);
        if (!BlockHolds(out, expected))
            Fail("the result differs from the reference", what);
        if (e->destroyImage(out) != NULL)
            Fail("TV_DestroyRemoveLinesImage did not release the result", what);
    }
    if (!Unlocked(in))
        Fail("the input block is still locked", what);
    if (!BlockHolds(in, page))
        Fail("the input block was changed", what);
    e->done(ctx);
    GlobalFree(in);
}

/* A block declaring no palette size (colours used 0) is refused and left as it was. */
static void CheckMalformed(const Engine *e, const Block *page) {
    Block bad = {(unsigned char *)malloc(page->size), page->size};
    if (bad.bytes == NULL) {
        Fail("out of memory", "");
        return;
    }
    memcpy(bad.bytes, page->bytes, page->size);
    memset(bad.bytes + 32, 0, 4);
    HGLOBAL in = MakeBlock(&bad);
    RxContext *ctx = e->init();
    Check(e->run(ctx, in, 3) == RX_ERR_BAD_PAGE, "a block with colours used 0 is not refused");
    Check(e->getImage(ctx) == NULL, "a refused page leaves a result");
    Check(Unlocked(in), "the refused input block is still locked");
    Check(BlockHolds(in, &bad), "the refused input block was changed");
    Check(e->run(NULL, in, 1) == RX_ERR_NO_CONTEXT, "RX_Run without a context");
    Check(e->destroyImage(NULL) == NULL, "TV_DestroyRemoveLinesImage of none");
    e->done(ctx);
    GlobalFree(in);
    free(bad.bytes);
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: dll_check DLL REFDIR NAME=ORDINAL...\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        printf("FAIL: LoadLibrary %s: error %lu\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    Engine e;
    const int bound = BindEngine(dll, argc - 3, argv + 3, &e);
    Block page = ReadBlock(argv[2], "page.dib");
    Block results[3] = {ReadBlock(argv[2], "result-1.dib"), ReadBlock(argv[2], "result-2.dib"),
                        ReadBlock(argv[2], "result-3.dib")};
    if (bound && failures == 0) {
        for (int d = 1; d <= 3; ++d)
            CheckRun(&e, &page, d, &results[d - 1], d == 3);
        CheckMalformed(&e, &page);
    }
    for (int i = 0; i < 3; ++i)
        free(results[i].bytes);
    free(page.bytes);
    FreeLibrary(dll);
    if (failures == 0)
        printf("dll_check: %s bound by ordinal; directions 1, 2, 3 match the reference\n", argv[1]);
    return failures == 0 ? 0 : 1;
}
