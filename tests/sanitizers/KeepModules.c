/* Preloaded into every program of the instrumented test run: dlclose keeps
 * the module loaded. LeakSanitizer looks for leaks at the exit, after
 * libraries have unloaded the modules they opened (Mesa its DRI driver, Qt
 * its plugins): a block that such a module still held is then reported
 * from "<unknown module>", which no suppression can name. Kept loaded, the
 * module's own data still reaches it, and a leak of its own shows its name. */
#include <dlfcn.h>

int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
