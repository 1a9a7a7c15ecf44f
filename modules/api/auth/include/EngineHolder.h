// The holder of the logged-in user's engine that every resource shares.
#ifndef TALVEX_AUTH_ENGINE_HOLDER_H
#define TALVEX_AUTH_ENGINE_HOLDER_H

#include "Crypto/Engine.h"
#include "Proxy.h"

using EngineHolder = Proxy<crypto::Engine>;

#endif
