// The log-in's pass over the key storage, which the records' layer owns: a
// stored key that no record file names at all was stored by a creation cut
// short before its answer, and is discarded (its key file kept aside, see
// crypto::Engine::discardKey); a key whose record cannot be confirmed (the
// record or its digest file missing, or a digest that does not match) is an
// integrity error, logged, and keeps its key.
#ifndef TALVEX_AUTH_UNRECORDED_KEYS_H
#define TALVEX_AUTH_UNRECORDED_KEYS_H

#include "Crypto/Engine.h"

// Over the engine's first record storage ("current"); nothing without one.
// Every failure is logged and keeps the key it concerns.
void discardUnrecordedKeys(crypto::Engine& engine);

#endif
