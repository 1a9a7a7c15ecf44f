// service_stand_in FOLDER PROGRAM [ARGUMENT...]: takes the service lock of
// FOLDER as `Talvex start` does and becomes PROGRAM (a POSIX lock stays with
// the process through exec), so that a fake service is recognised as the
// account's running one. Without the lock (a folder it may not write) PROGRAM
// runs all the same, as a look-alike.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/Processes.h"

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: service_stand_in FOLDER PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const std::string folder = argv[1];
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + platform::serviceLockName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0)
        std::fprintf(stderr, "service_stand_in: no lock on %s\n", path.c_str());
    ::execv(argv[2], argv + 2);
    std::perror("service_stand_in: exec");
    return 127;
}
