// openssl run as a command line in a folder of the test's.
#ifndef TALVEX_TESTS_OPENSSL_COMMAND_H
#define TALVEX_TESTS_OPENSSL_COMMAND_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TimeScale.h"

namespace testsupport {

// "openssl <arguments>" in `folder` (made when missing) under a 60 s timeout,
// its output and errors in "openssl.out" there; true when it ends with 0.
inline bool opensslIn(const std::filesystem::path& folder, const std::string& arguments)
{
    std::filesystem::create_directories(folder);
    const std::string command =
        "cd '" + folder.string() + "' && " + testsupport::timeoutCommand(60) + "openssl " + arguments + " > openssl.out 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace testsupport

#endif
