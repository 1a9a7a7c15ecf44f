// The engine a test log-in builds.
#ifndef TALVEX_TESTS_AUTH_TEST_ENGINE_H
#define TALVEX_TESTS_AUTH_TEST_ENGINE_H

#include <memory>

#include "EngineHolder.h"
#include "Users/User.h"

namespace authtest {

inline std::shared_ptr<crypto::Engine> makeEngine(const crypto::authentication::EngineArgument&)
{
    return std::make_shared<crypto::Engine>();
}

}  // namespace authtest

#endif
