/* Global memory blocks on systems without the Windows heap API.
 *
 * A handle points to a block header; the caller's bytes follow it at a 16-byte aligned
 * offset in the same allocation. A magic word tells live blocks from released ones so that
 * GlobalFree and GlobalFlags can refuse a handle that is no block at all. */
#include "globalmem.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define BLOCK_MAGIC 0x474d454du /* "GMEM" */
#define DEAD_MAGIC 0x64656164u

typedef struct Block {
    uint32_t magic;
    UINT flags;
    UINT locks;
    SIZE_T size;
} Block;

/* Header rounded up so the data keeps malloc's alignment. */
#define HEADER_SIZE ((sizeof(Block) + 15u) & ~(size_t)15u)

static long failAllocAt;
static long failLockAt;

/* Counts down a hook; true when this call is the one to fail. */
static int hookFires(long *counter) {
    if (*counter <= 0)
        return 0;
    return --*counter == 0;
}

static Block *blockOf(HGLOBAL mem) {
    Block *b = (Block *)mem;
    if (b == NULL || b->magic != BLOCK_MAGIC)
        return NULL;
    return b;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (hookFires(&failAllocAt))
        return NULL;
    if (bytes > (SIZE_T)-1 - HEADER_SIZE)
        return NULL;
    Block *b = (Block *)malloc(HEADER_SIZE + bytes);
    if (b == NULL)
        return NULL;
    if (flags & GMEM_ZEROINIT)
        memset((unsigned char *)b + HEADER_SIZE, 0, bytes);
    b->magic = BLOCK_MAGIC;
    b->flags = flags & GMEM_MOVEABLE;
    b->locks = 0;
    b->size = bytes;
    return b;
}

LPVOID GlobalLock(HGLOBAL mem) {
    Block *b = blockOf(mem);
    if (b == NULL || hookFires(&failLockAt))
        return NULL;
    /* Fixed blocks keep a lock count of 0, as on Windows. */
    if ((b->flags & GMEM_MOVEABLE) && b->locks < GMEM_LOCKCOUNT)
        b->locks++;
    return (unsigned char *)b + HEADER_SIZE;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    Block *b = blockOf(mem);
    if (b == NULL || b->locks == 0)
        return 0;
    b->locks--;
    return b->locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    if (mem == NULL)
        return NULL;
    Block *b = blockOf(mem);
    if (b == NULL)
        return mem;
    b->magic = DEAD_MAGIC;
    free(b);
    return NULL;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    Block *b = blockOf(mem);
    return b == NULL ? 0 : b->size;
}

UINT GlobalFlags(HGLOBAL mem) {
    Block *b = blockOf(mem);
    return b == NULL ? GMEM_INVALID_HANDLE : (b->locks & GMEM_LOCKCOUNT);
}

void GlobalTestFailAlloc(long n) {
    failAllocAt = n;
}
void GlobalTestFailLock(long n) {
    failLockAt = n;
}
