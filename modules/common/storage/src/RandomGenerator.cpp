/*
 * Builds one process-wide generator on first use, seeded from the monotonic clock, and shares it.
 */
#include "hoardix/RandomGenerator.h"

#include "platform/Platform.h"

namespace hoardix {

std::shared_ptr<RandomGenerator> RandomGenerator::instance()
{
    static const std::shared_ptr<RandomGenerator> generator =
        std::make_shared<RandomGenerator>(platform::monotonicNanoseconds());
    return generator;
}

}  // namespace hoardix
