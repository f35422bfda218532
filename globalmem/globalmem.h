/* Windows global memory for systems that lack it.
 *
 * The engine, the image kit and the viewer exchange packed DIBs in global memory blocks.
 * On Windows these names come from <windows.h>; elsewhere this small library provides
 * the subset the project uses, with the same contracts:
 *   GlobalAlloc   a block of the requested size (zero-filled with GMEM_ZEROINIT), or none;
 *   GlobalLock    the block's address, or none; counts locks on movable blocks;
 *   GlobalUnlock  ends one lock; nonzero while the block stays locked;
 *   GlobalFree    releases the block: none on success, the handle on failure;
 *   GlobalSize    the block's size in bytes, 0 for an invalid handle;
 *   GlobalFlags   the lock count in the low byte (GMEM_LOCKCOUNT), GMEM_INVALID_HANDLE if bad.
 * A handle that is not a live block (released already, or never made here) is refused by
 * every call: GlobalLock gives none, GlobalUnlock 0, GlobalFree the handle, GlobalSize 0 and
 * GlobalFlags GMEM_INVALID_HANDLE. The calls may be made from any thread.
 */
#ifndef RULOX_GLOBALMEM_H
#define RULOX_GLOBALMEM_H

#ifdef _WIN32
#include <windows.h>
#else

#include <stddef.h>

#if defined(__GNUC__)
#define GLOBALMEM_API __attribute__((visibility("default")))
#else
#define GLOBALMEM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void *HGLOBAL;
typedef unsigned int UINT;
typedef size_t SIZE_T;
typedef void *LPVOID;
typedef int BOOL;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GMEM_LOCKCOUNT 0x00FFu
#define GMEM_INVALID_HANDLE 0x8000u

GLOBALMEM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
GLOBALMEM_API LPVOID GlobalLock(HGLOBAL mem);
GLOBALMEM_API BOOL GlobalUnlock(HGLOBAL mem);
GLOBALMEM_API HGLOBAL GlobalFree(HGLOBAL mem);
GLOBALMEM_API SIZE_T GlobalSize(HGLOBAL mem);
GLOBALMEM_API UINT GlobalFlags(HGLOBAL mem);

/* Test hooks: make the n-th GlobalAlloc (or GlobalLock) from now on fail, counting from 1.
 * n = 0 switches the hook off. Only for tests; absent on Windows. */
GLOBALMEM_API void GlobalTestFailAlloc(long n);
GLOBALMEM_API void GlobalTestFailLock(long n);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */
#endif /* RULOX_GLOBALMEM_H */
