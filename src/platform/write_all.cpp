/*
 * Repeats write from the first unwritten byte; an interrupted call leaves done unchanged, and a
 * zero result ends the loop.
 */
#include "platform/write_all.h"

#include <cerrno>
#include <unistd.h>

size_t write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    return done;
}
