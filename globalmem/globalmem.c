/* Global memory blocks on systems without the Windows heap API.
 *
 * A handle points to a block header; the caller's bytes follow it at a 16-byte aligned
 * offset in the same allocation. Every live handle is kept in a table, and a call is given
 * a block only when its handle is in that table: a released, stale or foreign handle is
 * refused without reading the memory it points to. One mutex guards the table and the
 * lock counts, so blocks may be handed between threads. */
#include "globalmem.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef struct Block {
    UINT flags;
    UINT locks;
    SIZE_T size;
} Block;

/* Header rounded up so the data keeps malloc's alignment. */
#define HEADER_SIZE ((sizeof(Block) + 15u) & ~(size_t)15u)

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static long failAllocAt;
static long failLockAt;

/* The live handles: an open-addressing hash set of block addresses with linear probing,
 * a power-of-two number of slots, at most half of them used. Empty slots hold NULL. */
static Block **slots;
static size_t slotCount;
static size_t liveCount;

static size_t slotOf(const Block *b, size_t count) {
    uint64_t h = (uint64_t)(uintptr_t)b >> 4;
    h *= 0x9E3779B97F4A7C15ull;
    return (size_t)(h >> 32) & (count - 1);
}

/* The slot holding `b`, or the empty slot where the probe for it ends. */
static size_t probe(const Block *b) {
    size_t i = slotOf(b, slotCount);
    while (slots[i] != NULL && slots[i] != b)
        i = (i + 1) & (slotCount - 1);
    return i;
}

static int isLive(const Block *b) {
    return b != NULL && slotCount != 0 && slots[probe(b)] == b;
}

/* Makes room for one more handle; 0 when memory runs out. */
static int reserveSlot(void) {
    if (2 * (liveCount + 1) <= slotCount)
        return 1;
    const size_t newCount = slotCount == 0 ? 64 : 2 * slotCount;
    if (newCount > (size_t)-1 / sizeof(Block *))
        return 0;
    Block **newSlots = (Block **)calloc(newCount, sizeof(Block *));
    if (newSlots == NULL)
        return 0;
    for (size_t i = 0; i < slotCount; i++) {
        if (slots[i] == NULL)
            continue;
        size_t j = slotOf(slots[i], newCount);
        while (newSlots[j] != NULL)
            j = (j + 1) & (newCount - 1);
        newSlots[j] = slots[i];
    }
    free(slots);
    slots = newSlots;
    slotCount = newCount;
    return 1;
}

/* Adds `b`, for which reserveSlot has made room. */
static void addLive(Block *b) {
    slots[probe(b)] = b;
    liveCount++;
}

/* Removes the live handle `b`, shifting back the entries probed past its slot. */
static void removeLive(const Block *b) {
    size_t hole = probe(b);
    slots[hole] = NULL;
    liveCount--;
    for (size_t i = (hole + 1) & (slotCount - 1); slots[i] != NULL; i = (i + 1) & (slotCount - 1)) {
        const size_t home = slotOf(slots[i], slotCount);
        /* The entry may move into the hole when its home is not cyclically in (hole, i]. */
        const int homeAfterHole =
            hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (!homeAfterHole) {
            slots[hole] = slots[i];
            slots[i] = NULL;
            hole = i;
        }
    }
    if (liveCount == 0) {
        free(slots);
        slots = NULL;
        slotCount = 0;
    }
}

/* Counts down a hook; true when this call is the one to fail. */
static int hookFires(long *counter) {
    if (*counter <= 0)
        return 0;
    return --*counter == 0;
}

static unsigned char *dataOf(Block *b) {
    return (unsigned char *)b + HEADER_SIZE;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    pthread_mutex_lock(&lock);
    Block *b = NULL;
    if (!hookFires(&failAllocAt) && bytes <= (SIZE_T)-1 - HEADER_SIZE && reserveSlot()) {
        b = (Block *)malloc(HEADER_SIZE + bytes);
        if (b != NULL) {
            if (flags & GMEM_ZEROINIT)
                memset(dataOf(b), 0, bytes);
            b->flags = flags & GMEM_MOVEABLE;
            b->locks = 0;
            b->size = bytes;
            addLive(b);
        }
    }
    pthread_mutex_unlock(&lock);
    return b;
}

LPVOID GlobalLock(HGLOBAL mem) {
    Block *b = (Block *)mem;
    unsigned char *data = NULL;
    pthread_mutex_lock(&lock);
    if (isLive(b) && !hookFires(&failLockAt)) {
        /* Fixed blocks keep a lock count of 0, as on Windows. */
        if ((b->flags & GMEM_MOVEABLE) && b->locks < GMEM_LOCKCOUNT)
            b->locks++;
        data = dataOf(b);
    }
    pthread_mutex_unlock(&lock);
    return data;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    Block *b = (Block *)mem;
    BOOL stillLocked = 0;
    pthread_mutex_lock(&lock);
    if (isLive(b) && b->locks != 0) {
        b->locks--;
        stillLocked = b->locks != 0;
    }
    pthread_mutex_unlock(&lock);
    return stillLocked;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    if (mem == NULL)
        return NULL;
    Block *b = (Block *)mem;
    pthread_mutex_lock(&lock);
    const int live = isLive(b);
    if (live)
        removeLive(b);
    pthread_mutex_unlock(&lock);
    if (!live)
        return mem;
    free(b);
    return NULL;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    Block *b = (Block *)mem;
    pthread_mutex_lock(&lock);
    const SIZE_T size = isLive(b) ? b->size : 0;
    pthread_mutex_unlock(&lock);
    return size;
}

UINT GlobalFlags(HGLOBAL mem) {
    Block *b = (Block *)mem;
    pthread_mutex_lock(&lock);
    const UINT flags = isLive(b) ? (b->locks & GMEM_LOCKCOUNT) : GMEM_INVALID_HANDLE;
    pthread_mutex_unlock(&lock);
    return flags;
}

void GlobalTestFailAlloc(long n) {
    pthread_mutex_lock(&lock);
    failAllocAt = n;
    pthread_mutex_unlock(&lock);
}
void GlobalTestFailLock(long n) {
    pthread_mutex_lock(&lock);
    failLockAt = n;
    pthread_mutex_unlock(&lock);
}
