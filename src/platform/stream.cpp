#include "platform/stream.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fatal.h"
#include "platform/progress.h"
#include "platform/write_all.h"

namespace {

constexpr size_t BUF = STREAM_BUFFER;
constexpr int CTRL_Z = 0x1A;

} // namespace

namespace {

int reads_left = -1; // reads until an injected failure; -1 for none

// Reads up to n bytes of the file into dst; gives the number read, 0 at the end of the file.
// A failed read ends the run: what was read so far is not all there is, and taking it for
// the whole file would give an output that looks complete.
size_t read_more(InStream* s, unsigned char* dst, size_t n) {
    ssize_t r;
    if (reads_left == 0) {
        r = -1;
        errno = EIO;
    } else {
        if (reads_left > 0) --reads_left;
        do
            r = ::read(s->fd, dst, n);
        while (r < 0 && errno == EINTR);
    }
    if (r < 0) fatal("\n*** ERROR - unable to read file %s", s->name.c_str());
    s->fetched += static_cast<uint64_t>(r);
    return static_cast<size_t>(r);
}

bool fill(InStream* s) {
    if (s->src_done) return false;
    if (s->memory) {
        s->src_done = true;
        return false;
    }
    const size_t r = read_more(s, s->buf, BUF);
    if (r == 0) {
        s->src_done = true;
        return false;
    }
    s->pos = 0;
    s->len = r;
    progress_input_fetched();
    return true;
}

inline int raw_peek(InStream* s) {
    if (s->pos < s->len) return s->buf[s->pos];
    if (!fill(s)) return -1;
    return s->buf[s->pos];
}

// In text mode a carriage return is dropped when a line feed follows it.
inline int cooked_peek(InStream* s) {
    int c = raw_peek(s);
    if (!s->text) return c;
    if (c == CTRL_Z) {
        s->src_done = true;
        s->pos = s->len;
        return -1;
    }
    if (c != '\r') return c;
    if (s->pos + 1 < s->len) {
        if (s->buf[s->pos + 1] == '\n') ++s->pos;
        return s->buf[s->pos];
    }
    // The carriage return is the last byte of the buffer: move it to the front and refill
    // behind it to see the next byte.
    if (s->memory) return c;
    s->buf[0] = '\r';
    s->pos = 0;
    s->len = 1;
    if (!s->src_done) {
        const size_t r = read_more(s, s->buf + 1, BUF - 1);
        if (r > 0)
            s->len += r;
        else
            s->src_done = true;
    }
    if (s->len > 1 && s->buf[1] == '\n') ++s->pos;
    return s->buf[s->pos];
}

// The kinds of file a stream reads or writes: anything that gives its bytes in order.
bool stream_kind(mode_t mode) {
    return S_ISREG(mode) || S_ISFIFO(mode) || S_ISCHR(mode);
}

file_id identity(const struct stat& st) {
    return file_id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool set_holds(const file_set* set, const struct stat& st) {
    const file_id id = identity(st);
    for (int i = 0; i < set->n; ++i)
        if (set->ids[i].dev == id.dev && set->ids[i].ino == id.ino) return true;
    return false;
}

// Where in_open notes the regular files it opens; null when nobody asked.
file_set* noted_opened = nullptr;

// Open output streams, so that a fatal error can still push out what was written.
OutStream* open_outs[16];

void remember(OutStream* s) {
    for (auto& o : open_outs)
        if (!o) {
            o = s;
            return;
        }
}

void forget(OutStream* s) {
    for (auto& o : open_outs)
        if (o == s) o = nullptr;
}

bool out_flush(OutStream* s) {
    if (s->memory || s->len == 0) return !s->failed;
    if (!s->failed && write_all(s->fd, s->buf, s->len) < s->len) s->failed = true;
    s->len = 0;
    return !s->failed;
}

} // namespace

InStream* in_open(const char* path, bool text_mode) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !stream_kind(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    if (noted_opened && S_ISREG(st.st_mode) && !set_holds(noted_opened, st)) {
        assert(noted_opened->n < FILE_SET_MAX);
        if (noted_opened->n < FILE_SET_MAX) noted_opened->ids[noted_opened->n++] = identity(st);
    }
    InStream* s = new InStream;
    s->fd = fd;
    s->text = text_mode;
    s->regular = S_ISREG(st.st_mode);
    s->buf = new unsigned char[BUF];
    s->name = path;
    s->size = s->regular ? static_cast<uint64_t>(st.st_size) : 0;
    return s;
}

InStream* in_open_fd(int fd, bool text_mode) {
    InStream* s = new InStream;
    s->fd = fd;
    s->text = text_mode;
    s->buf = new unsigned char[BUF];
    // Standard input may be a pipe as well as a file: it is taken for what it is.
    struct stat st;
    s->regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    s->size = s->regular ? static_cast<uint64_t>(st.st_size) : 0;
    s->name = "standard input";
    return s;
}

void in_note_fd(int fd) {
    struct stat st;
    if (!noted_opened || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (!set_holds(noted_opened, st) && noted_opened->n < FILE_SET_MAX)
        noted_opened->ids[noted_opened->n++] = identity(st);
}

void in_note_opened(file_set* opened) {
    noted_opened = opened;
}

InStream* in_open_memory(const void* data, size_t n, bool text_mode) {
    InStream* s = new InStream;
    s->memory = true;
    s->text = text_mode;
    s->mem.assign(static_cast<const char*>(data), n);
    s->buf = reinterpret_cast<unsigned char*>(s->mem.data());
    s->len = n;
    return s;
}

void in_close(InStream* s) {
    if (!s) return;
    if (s->fd >= 0) ::close(s->fd);
    if (!s->memory) delete[] s->buf;
    delete s;
}

namespace {

// A byte in the buffer that needs no care: any byte in binary mode, and in text mode any
// but a carriage return (which may be dropped) and Ctrl-Z (which ends the file).
inline bool plain_byte_ahead(const InStream* s) {
    if (s->pos >= s->len) return false;
    const int c = s->buf[s->pos];
    return !s->text || (c != '\r' && c != CTRL_Z);
}

inline bool in_stop_set(const uint64_t stops[4], unsigned c) {
    return ((stops[c >> 6] >> (c & 63)) & 1) != 0;
}

} // namespace

int in_peek(InStream* s) {
    if (plain_byte_ahead(s)) return s->buf[s->pos];
    int c = cooked_peek(s);
    if (c < 0) s->at_end = true;
    return c;
}

size_t in_read_until(InStream* s, const uint64_t stops[4], uint8_t* dst, size_t max) {
    uint8_t* out = dst;
    uint8_t* const out_end = dst + max;
    while (out < out_end) {
        // The plain bytes of the buffer at once ...
        const unsigned char* p = s->buf + s->pos;
        const unsigned char* end = s->buf + s->len;
        if (end > p && static_cast<size_t>(end - p) > static_cast<size_t>(out_end - out))
            end = p + (out_end - out);
        if (s->text) {
            for (; p < end; ++p) {
                const unsigned c = *p;
                if (c == '\r' || c == CTRL_Z || in_stop_set(stops, c)) break;
                *out++ = static_cast<uint8_t>(c);
            }
        } else {
            for (; p < end; ++p) {
                const unsigned c = *p;
                if (in_stop_set(stops, c)) break;
                *out++ = static_cast<uint8_t>(c);
            }
        }
        if (p > s->buf + s->pos) s->pos = static_cast<size_t>(p - s->buf);
        if (out == out_end) break;
        if (p < end && (!s->text || (*p != '\r' && *p != CTRL_Z))) break; // at a stop byte
        // ... and then one byte the careful way: a stop byte, the end of the buffer (or of
        // the stream), or in text mode a carriage return or Ctrl-Z.
        const int c = in_peek(s);
        if (c < 0 || in_stop_set(stops, static_cast<unsigned>(c))) break;
        *out++ = static_cast<uint8_t>(c);
        in_getc(s);
    }
    return static_cast<size_t>(out - dst);
}

uint64_t in_take_run(InStream* s, const uint64_t set[4], uint8_t* dst, size_t max, uint64_t limit) {
    uint64_t n = 0;
    while (n < limit) {
        int c;
        if (plain_byte_ahead(s)) {
            c = s->buf[s->pos];
            if (c == 0 || !in_stop_set(set, static_cast<unsigned>(c))) break;
            ++s->pos;
        } else {
            c = in_peek(s);
            if (c <= 0 || !in_stop_set(set, static_cast<unsigned>(c))) break;
            in_getc(s);
        }
        if (n < max) dst[n] = static_cast<uint8_t>(c);
        ++n;
    }
    return n;
}

int in_getc(InStream* s) {
    if (plain_byte_ahead(s)) return s->buf[s->pos++];
    int c = cooked_peek(s);
    if (c < 0) {
        s->at_end = true;
        return -1;
    }
    ++s->pos;
    return c;
}

bool in_is_regular(const InStream* s) {
    return s->regular;
}

bool in_eof(InStream* s) {
    return s->at_end;
}

const char* in_name(const InStream* s) {
    return s->name.c_str();
}

uint64_t in_consumed(const InStream* s) {
    return s->memory ? s->pos : s->fetched - (s->len - s->pos);
}

bool in_size(const InStream* s, uint64_t* size) {
    *size = s->memory ? s->len : s->size;
    return s->regular;
}

void in_inject_read_fault(int reads_ok) {
    reads_left = reads_ok;
}

namespace {

// Adds the line feeds of n bytes to *lines; false at a NUL byte.
bool count_text_lines(const unsigned char* p, size_t n, int64_t* lines) {
    if (std::memchr(p, 0, n)) return false;
    for (const unsigned char* end = p + n;
         (p = static_cast<const unsigned char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p)
        ++*lines;
    return true;
}

} // namespace

int64_t in_line_of_last_read(InStream* s) {
    int64_t lines = 0;
    if (s->memory) {
        if (s->pos == 0) return 1;
        return count_text_lines(s->buf, s->pos - 1, &lines) ? lines + 1 : 0;
    }
    struct stat st;
    if (fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const off_t at = ::lseek(s->fd, 0, SEEK_CUR);
    if (at < 0) return 0;
    const int64_t read = static_cast<int64_t>(at) - static_cast<int64_t>(s->len - s->pos);
    if (read <= 0) return 1;
    std::string chunk(BUF, '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(chunk.data());
    for (int64_t done = 0, want = read - 1; done < want;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(want - done, BUF));
        ssize_t r = ::pread(s->fd, p, n, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !count_text_lines(p, static_cast<size_t>(r), &lines)) return 0;
        done += r;
    }
    return lines + 1;
}

OutStream* out_open(const char* path, const file_set* keep) {
    // A file of the set is refused before it is touched; the check is made again on the
    // file actually opened (the name may have changed hands in between), and a regular
    // file is truncated only after that.
    struct stat st;
    if (keep && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && set_holds(keep, st))
        return nullptr;
    int fd = ::open(path, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return nullptr;
    bool ok = fstat(fd, &st) == 0 && stream_kind(st.st_mode);
    if (ok && S_ISREG(st.st_mode)) ok = !(keep && set_holds(keep, st)) && ::ftruncate(fd, 0) == 0;
    if (!ok) {
        ::close(fd);
        return nullptr;
    }
    OutStream* s = new OutStream;
    s->fd = fd;
    s->buf = new unsigned char[BUF];
    remember(s);
    return s;
}

OutStream* out_open_fd(int fd) {
    OutStream* s = new OutStream;
    s->fd = fd;
    s->buf = new unsigned char[BUF];
    remember(s);
    return s;
}

void out_flush_all() {
    for (auto* o : open_outs)
        if (o) out_flush(o);
}

OutStream* out_open_memory() {
    OutStream* s = new OutStream;
    s->memory = true;
    return s;
}

const uint8_t* out_memory_data(OutStream* s, size_t* n) {
    *n = s->mem.size();
    return reinterpret_cast<const uint8_t*>(s->mem.data());
}

size_t out_write(OutStream* s, const void* data, size_t n) {
    if (s->failed) return 0;
    if (s->memory) {
        s->mem.append(static_cast<const char*>(data), n);
        return n;
    }
    if (n > BUF - s->len) {
        if (!out_flush(s)) return 0;
        if (n > BUF) {
            if (write_all(s->fd, data, n) < n) {
                s->failed = true;
                return 0;
            }
            return n;
        }
    }
    std::memcpy(s->buf + s->len, data, n);
    s->len += n;
    return n;
}

uint8_t* out_room_after_flush(OutStream* s, size_t n) {
    if (s->failed || s->memory || n > BUF) return nullptr;
    if (n > BUF - s->len && !out_flush(s)) return nullptr;
    return s->buf + s->len;
}

int out_close(OutStream* s) {
    if (!s) return 1;
    forget(s);
    bool ok = out_flush(s);
    if (s->fd >= 0 && ::close(s->fd) != 0) ok = false;
    delete[] s->buf;
    delete s;
    return ok ? 1 : 0;
}
