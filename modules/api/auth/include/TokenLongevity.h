// The token lifetime the service sets once, before it serves.
#ifndef TALVEX_AUTH_TOKEN_LONGEVITY_H
#define TALVEX_AUTH_TOKEN_LONGEVITY_H

class Config;

// Token::longevity = common.token_longevity (whole hours, 1 to 24, default 24)
// times 3600 seconds.
void setTokenLongevity(const Config& config);

#endif
