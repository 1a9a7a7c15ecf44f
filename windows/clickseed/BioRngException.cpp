/*
 * Holds an error text that what() lends out for the exception's lifetime.
 */
#include "BioRngException.h"

#include <utility>

BioRngException::BioRngException(std::string message) : message_(std::move(message)) {}

BioRngException::~BioRngException() = default;

const char* BioRngException::what() const noexcept
{
    return message_.c_str();
}
