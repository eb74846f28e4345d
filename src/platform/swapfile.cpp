/*
 * Keeps page images in a nameless temporary file that is reached through its descriptor alone.
 * Transfers carry their own offset and leave the descriptor's file position unmoved. Each resumes
 * after a partial transfer and retries on EINTR, then reports the bytes finished, so a caller
 * detects failure by comparing that count with what it asked for. Two counters shared by the
 * functions below can make transfers fail on purpose.
 */
#include "platform/swapfile.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/stream.h"

static_assert(sizeof(off_t) >= 8, "swap offsets beyond 2 GiB need a 64-bit off_t");

namespace {

// Calls still let through before the injected fault; negative means no fault. With 2, two calls
// count it down to 0 and later ones fail until it is set again.
int writes_left = -1;
int reads_left = -1;

} // namespace

int swap_create(char* path_template) {
    // The mask is process-wide, so it is put back right after the file is created.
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

int64_t swap_write_pages_at(int fd, uint64_t offset, const uint8_t* const* images, int count,
                            uint32_t page_bytes) {
    if (writes_left >= 0 || count <= 0) return 0;
    constexpr int MAX_IMAGES = 64;
    iovec iov[MAX_IMAGES];
    // iov has no room for more, so later images are left out of total.
    if (count > MAX_IMAGES) count = MAX_IMAGES;
    const uint64_t total = static_cast<uint64_t>(count) * page_bytes;
    uint64_t done = 0;
    while (done < total) {
        // The images not yet written whole, the first of them from where the last call
        // stopped.
        const int first = static_cast<int>(done / page_bytes);
        // With 4096-byte pages and done at 10000, first is 2 and into is 1808, so the next call
        // begins with that image's remaining 2288 bytes.
        const uint32_t into = static_cast<uint32_t>(done % page_bytes);
        int n = 0;
        for (int k = first; k < count; ++k, ++n) {
            iov[n].iov_base = const_cast<uint8_t*>(images[k]) + (k == first ? into : 0);
            iov[n].iov_len = page_bytes - (k == first ? into : 0);
        }
        ssize_t w = ::pwritev(fd, iov, n, static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<uint64_t>(w);
    }
    return static_cast<int64_t>(done);
}

int32_t swap_read_at(int fd, uint64_t offset, void* data, uint32_t n) {
    // An injected short read leaves data untouched.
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
