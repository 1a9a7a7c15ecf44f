/*
 * Keeps the build's version text in a function-local static, so it is ready even for callers that
 * run during static initialisation.
 */
#include "Version.h"

const std::string& buildFullVersion()
{
    static const std::string text = TALVEX_FULL_VERSION;
    return text;
}

Version moduleVersion(const std::string& name)
{
    return Version(name, buildFullVersion(), "1.0-18", "1.0");
}
