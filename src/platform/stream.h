// Buffered file streams.
//
// Input streams come in two modes. Text mode (file definitions and translation scripts)
// behaves as the original platform's text mode: a carriage return directly before a line
// feed is dropped, and a Ctrl-Z byte ends the file. Binary mode (data files) hands out
// every byte unchanged. Output streams are binary.
//
// A stream reads strictly forward, once, up to the real end of its file, so a named pipe
// or a character device (a shell's process substitution, /dev/stdin, /dev/null) reads
// like a regular file. (The size of a regular file is noted when it is opened, only to
// show how far the reading has come.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes a file stream buffers, reading or writing.
constexpr size_t STREAM_BUFFER = 65536;

// An input stream. Its fields are the stream's own: only the functions below look at them
// (in_ahead and in_skip inline, so that a reader can scan the buffered bytes in place).
struct InStream {
    int fd = -1;
    bool text = false;
    bool memory = false;
    bool regular = true;   // a regular file or bytes in memory: the data come to an end
    bool at_end = false;   // a read met the end
    bool src_done = false; // nothing more from the file
    std::string mem;
    unsigned char* buf = nullptr;
    size_t pos = 0, len = 0;
    std::string name;     // as it was opened
    uint64_t size = 0;    // of a regular file, when it was opened
    uint64_t fetched = 0; // bytes read from the file so far
};

// An output stream; its fields are its own, as an input stream's (out_room and out_commit
// inline).
struct OutStream {
    int fd = -1;
    bool memory = false;
    bool failed = false;
    std::string mem;
    unsigned char* buf = nullptr;
    size_t len = 0;
};

// The identity of a file: two names with the same device and inode name one file (a hard
// link, or a symbolic link and its target).
struct file_id {
    uint64_t dev, ino;
};

// A set of regular files, kept by whoever must not overwrite them. A run reads at most
// twenty files (nine pairs of definition and data file, the script, the output
// definition) and holds two more (standard input, the swap file); the room left over is a
// margin.
constexpr int FILE_SET_MAX = 32;
struct file_set {
    file_id ids[FILE_SET_MAX];
    int n = 0;
};

// Opens an existing file for reading: a regular file, a named pipe (which waits for its
// writer, as a filter does) or a character device. Null when it cannot be opened or is of
// another kind (a directory, for instance).
InStream* in_open(const char* path, bool text_mode);
// From now on every regular file that in_open opens is added to opened (once); null ends
// that.
void in_note_opened(file_set* opened);
// A stream over a descriptor that is already open (standard input), which in_close closes.
// Its name, for messages and the progress line, is "standard input".
InStream* in_open_fd(int fd, bool text_mode);
// Adds the file open on fd to the set that in_open fills, when it is a regular file: a
// file that the run reads or holds by a descriptor of its own (standard input, the swap
// file).
void in_note_fd(int fd);
// Opens a stream over bytes in memory (copied); for tests and fuzzing.
InStream* in_open_memory(const void* data, size_t n, bool text_mode);
void in_close(InStream* s);

// Next byte (0..255) and consumes it; -1 at the end of the stream.
int in_getc(InStream* s);
// Next byte without consuming it; -1 at the end.
int in_peek(InStream* s);
// Reads bytes up to the first one whose bit is set in stops (bit c & 63 of stops[c >> 6]),
// the end of the stream, or max bytes, whichever comes first, and copies them to dst; the
// stop byte is not consumed. Gives the number of bytes copied. The same as a loop that
// stops at max and otherwise takes in_peek and, for a byte not in the set, in_getc: the end
// of the stream is noted (in_eof) only when a byte was looked for and none came.
size_t in_read_until(InStream* s, const uint64_t stops[4], uint8_t* dst, size_t max);
// Consumes the bytes of the set (bit c & 63 of set[c >> 6]; a NUL byte never counts as
// one) that come next, up to limit of them, and copies the first max of them to dst; gives
// how many it consumed. As in_read_until, it takes what in_peek and in_getc would take,
// looking into the buffer at once where no byte needs care.
uint64_t in_take_run(InStream* s, const uint64_t set[4], uint8_t* dst, size_t max, uint64_t limit);
// The bytes buffered after the read position that may be taken as they are, for a reader
// that scans them in place: from the result to *end, all of them in binary mode, none in
// text mode (where a carriage return and Ctrl-Z need care). Empty also when nothing is
// buffered; in_getc and in_peek then fetch more. Taking n of them with in_skip is the same
// as n calls of in_getc.
inline const uint8_t* in_ahead(const InStream* s, const uint8_t** end) {
    const uint8_t* p = s->buf + s->pos;
    *end = s->text ? p : s->buf + s->len;
    return p;
}
inline void in_skip(InStream* s, size_t n) {
    s->pos += n;
}
// True for a regular file or a stream over bytes in memory, whose data end somewhere;
// false for a named pipe or a character device, which may give bytes for ever.
bool in_is_regular(const InStream* s);
// True once a read has met the end of the stream.
bool in_eof(InStream* s);
// The line (from 1) that holds the last byte read from a text: the line feeds before it
// are counted afresh from the start of the file, so a call costs a read of that much of
// it. 0 where that cannot be said: a stream that is not a regular file or memory, or bytes
// that are not text (a NUL byte among them).
int64_t in_line_of_last_read(InStream* s);

// A read of the file that fails (a disk error, a vanished mount) ends the run with
// "*** ERROR - unable to read file NAME"; the end of a stream is only ever its real end.

// For the progress line: the name the stream was opened with ("" for memory), the bytes of
// the file consumed so far, and the file's size as it was when the stream was opened. The
// size is known (true) for a regular file and for memory only; a stream still reads to the
// real end of its file, whatever the size said.
const char* in_name(const InStream* s);
uint64_t in_consumed(const InStream* s);
bool in_size(const InStream* s, uint64_t* size);

// For tests: make the read of a file stream after `reads_ok` successful reads fail (as a
// failing disk does, with EIO). -1 turns the fault off.
void in_inject_read_fault(int reads_ok);

// Opens a file for writing: a regular file, created or truncated, a named pipe (which
// waits for its reader) or a character device. Null when it cannot be opened, is of
// another kind, or is a regular file of the set keep (then it is left as it was: the
// identity is checked before the file is truncated).
OutStream* out_open(const char* path, const file_set* keep = nullptr);
// A stream over a descriptor that is already open (standard output), which out_close
// closes. Nothing is truncated.
OutStream* out_open_fd(int fd);
// An output stream that collects its bytes in memory; for tests and fuzzing.
OutStream* out_open_memory();
// The bytes collected by a memory stream so far.
const uint8_t* out_memory_data(OutStream* s, size_t* n);

// Writes n bytes; gives the number of bytes taken (n, or 0 after a write error).
size_t out_write(OutStream* s, const void* data, size_t n);
// Room for n bytes in the stream's own buffer, which the caller fills and then hands over
// with out_commit(s, n); the buffered bytes go out first when they leave too little room.
// Null when the caller must use out_write instead (a memory stream, more than the buffer
// holds) or when the stream has failed (out_write then takes nothing either).
uint8_t* out_room_after_flush(OutStream* s, size_t n);
inline uint8_t* out_room(OutStream* s, size_t n) {
    if (!s->failed && !s->memory && n <= STREAM_BUFFER - s->len) return s->buf + s->len;
    return out_room_after_flush(s, n);
}
inline void out_commit(OutStream* s, size_t n) {
    s->len += n;
}
// Pushes out the buffered bytes of every open file stream (used when the run ends on a
// fatal error).
void out_flush_all();
// Flushes and closes; gives 1, or 0 when a write failed at any point.
int out_close(OutStream* s);
