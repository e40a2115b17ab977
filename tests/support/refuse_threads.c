/* Preloaded (LD_PRELOAD) into a program under test: every pthread_create
 * fails with EAGAIN, as under a container's pids limit, so the program
 * must do all its work on the threads it has.  When REFUSE_THREADS_MARK
 * names a file, each refusal appends a byte to it, which shows the test
 * that the shim was in place and that the program did ask for threads. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    (void)thread;
    (void)attr;
    (void)start;
    (void)arg;
    const char* mark = getenv("REFUSE_THREADS_MARK");
    if (mark != NULL && mark[0] != '\0') {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t written = write(fd, "x", 1);
            (void)written;
            close(fd);
        }
    }
    return EAGAIN;
}
