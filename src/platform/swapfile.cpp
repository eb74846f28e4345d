#include "platform/swapfile.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/stream.h"

static_assert(sizeof(off_t) >= 8, "swap offsets beyond 2 GiB need a 64-bit off_t");

namespace {

int writes_left = -1;
int reads_left = -1;

} // namespace

int swap_create(char* path_template) {
    mode_t old = umask(077);
    int fd = mkstemp(path_template);
    umask(old);
    if (fd < 0) return -1;
    if (::unlink(path_template) != 0) {
        // A file that would outlive the run is not used.
        ::close(fd);
        return -1;
    }
    in_note_fd(fd); // no output may be written into it
    return fd;
}

int32_t swap_write_at(int fd, uint64_t offset, const void* data, uint32_t n) {
    if (writes_left == 0) return 0;
    if (writes_left > 0) --writes_left;
    // A positioned transfer: the seek and the write in one call.
    uint32_t done = 0;
    const char* p = static_cast<const char*>(data);
    while (done < n) {
        ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset) + done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<uint32_t>(w);
    }
    return static_cast<int32_t>(done);
}

int32_t swap_read_at(int fd, uint64_t offset, void* data, uint32_t n) {
    if (reads_left == 0) return static_cast<int32_t>(n / 2);
    if (reads_left > 0) --reads_left;
    uint32_t done = 0;
    char* p = static_cast<char*>(data);
    while (done < n) {
        ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset) + done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(done);
}

void swap_close(int fd) {
    if (fd >= 0) ::close(fd);
}

void swap_inject_faults(int writes_ok, int reads_ok) {
    writes_left = writes_ok;
    reads_left = reads_ok;
}
