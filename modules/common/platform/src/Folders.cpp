#include "platform/Platform.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace platform {

const char* const commonDataVariable = "TALVEX_COMMON_DATA";

std::filesystem::path commonDataFolder()
{
    const char* configured = std::getenv(commonDataVariable);
    if (configured == nullptr)
        return "/var/lib";
    std::filesystem::path folder(configured);
    if (folder.empty() || folder.is_relative())
        throw std::runtime_error("Can not get common app data folder");
    return folder;
}

void createSharedFolder(const std::filesystem::path& folder)
{
    std::filesystem::path built;
    for (const auto& part : folder) {
        built /= part;
        if (::mkdir(built.c_str(), 0755) == 0) {
            // The umask must not take the others' read and search rights away.
            ::chmod(built.c_str(), 0755);
        } else if (errno != EEXIST) {
            throw std::filesystem::filesystem_error("create_directories", built,
                                                    std::error_code(errno, std::generic_category()));
        }
    }
    if (!std::filesystem::is_directory(folder))
        throw std::filesystem::filesystem_error("create_directories", folder,
                                                std::make_error_code(std::errc::not_a_directory));
}

uint64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace platform
