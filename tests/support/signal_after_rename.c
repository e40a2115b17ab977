/* Preloaded (LD_PRELOAD) into borvelin-index: the first rename raises
 * SIGTERM as soon as it is done, as a signal that comes between the
 * graph's rename and the map's would.  The run must then replace both
 * files or neither. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

int rename(const char* from, const char* to)
{
    static int calls;
    int (*real)(const char*, const char*) = NULL;
    void* found = dlsym(RTLD_NEXT, "rename");
    memcpy(&real, &found, sizeof real);
    const int result = real(from, to);
    if (++calls == 1)
        raise(SIGTERM);
    return result;
}
