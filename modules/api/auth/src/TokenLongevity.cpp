#include "TokenLongevity.h"

#include <cstdlib>

#include "Config.h"
#include "Users/Token.h"

void setTokenLongevity(const Config& config)
{
    // The key's default and validator make sure of a value from 1 to 24.
    const std::string hours = config.get(config::tokenLongevity()).value_or("24");
    crypto::authentication::Token::longevity = static_cast<double>(std::strtol(hours.c_str(), nullptr, 10)) * 3600.0;
}
