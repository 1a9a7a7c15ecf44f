/* clickseed: a 32-byte random seed from the user's clicks on moving targets. */
#ifndef TALVEX_CLICKSEED_H
#define TALVEX_CLICKSEED_H

#include "BioRngException.h"

#define TALVEX_CLICKSEED_API __attribute__((visibility("default")))

extern "C" {

/* Runs the collection dialog modally on the calling thread. 1 when enough
   entropy was gathered, 0 when cancelled, on error, or when no window can be
   shown. */
TALVEX_CLICKSEED_API int BIORNG_InitWindow();

/* Only after BIORNG_InitWindow returned 1: writes the 32-byte seed into out
   (caller-owned, at least 32 bytes), returns 1 and wipes the collection.
   When the seed fails its checks, writes 32 zero bytes and throws
   BioRngException. Returns 0 for a null out. */
TALVEX_CLICKSEED_API int BIORNG_GetResult(unsigned char* out);

/* 1 when no window can be shown for want of a display (no X server or
   Wayland compositor that Qt could use), so that BIORNG_InitWindow returns 0
   without asking anyone; 0 otherwise. */
TALVEX_CLICKSEED_API int BIORNG_NoDisplay();
}

#endif
