// The platform layer: the memory arena, text and binary streams, the console's rules for
// piped input, fatal(), and what the start-up sets: the end of a failed heap allocation and
// of a signal.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/memory.h"
#include "platform/message.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "platform/write_all.h"
#include "test_support.h"

namespace {

// ---- memory ----

TEST(Memory, ParagraphsFirstFitClearedAndBounded) {
    PlatformRun run(100);
    EXPECT_EQ(mem_alloc(0), nullptr);
    uint8_t* a = static_cast<uint8_t*>(mem_alloc(1));  // one paragraph
    uint8_t* b = static_cast<uint8_t*>(mem_alloc(17)); // two
    uint8_t* c = static_cast<uint8_t*>(mem_alloc(16));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(c - b, 32);
    EXPECT_EQ(mem_used_paragraphs(), 4u);
    std::memset(b, 0xFF, 32);
    mem_free(b);
    EXPECT_EQ(mem_alloc(48), c + 16) << "a hole too small is passed over";
    uint8_t* again = static_cast<uint8_t*>(mem_alloc(20));
    EXPECT_EQ(again, b) << "first fit";
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(again[i], 0) << "granted memory is cleared";
    EXPECT_EQ(mem_alloc(100 * 16), nullptr) << "more than the arena";
    EXPECT_NE(mem_alloc((100 - 7) * 16), nullptr) << "exactly the rest";
    EXPECT_EQ(mem_alloc(1), nullptr);
    mem_free(nullptr);
    EXPECT_FATAL(mem_free(a + 1), "\n*** ERROR - invalid memory release");
}

// ---- streams ----

std::string read_all(InStream* s) {
    std::string out;
    for (int c; (c = in_getc(s)) >= 0;)
        out += static_cast<char>(c);
    return out;
}

TEST(Stream, TextModeDropsCarriageReturnsBeforeLineFeedsAndEndsAtCtrlZ) {
    struct Case {
        std::string in, text, binary;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
        {"a\rb\r", "a\rb\r", "a\rb\r"},
        {"a\r\r\nb", "a\r\nb", "a\r\r\nb"},
        {"ab\x1a"
         "cd",
         "ab",
         "ab\x1a"
         "cd"},
        {"\x1a", "", "\x1a"},
        {std::string("x\0y", 3), std::string("x\0y", 3), std::string("x\0y", 3)},
    };
    PlatformRun run(100);
    int n = 0;
    for (const Case& c : cases) {
        // Through memory and through a file.
        for (bool text : {true, false}) {
            InStream* m = in_open_memory(c.in.data(), c.in.size(), text);
            EXPECT_EQ(read_all(m), text ? c.text : c.binary) << n;
            EXPECT_TRUE(in_eof(m));
            in_close(m);
            std::string path = run.dir() + "/f" + std::to_string(n);
            std::ofstream(path, std::ios::binary) << c.in;
            InStream* f = in_open(path.c_str(), text);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(read_all(f), text ? c.text : c.binary) << n;
            in_close(f);
        }
        ++n;
    }
}

TEST(Stream, CarriageReturnAtTheEndOfABuffer) {
    // The stream reads 64 KiB at a time; a CR LF split across two reads is one line end.
    PlatformRun run(100);
    for (size_t at : {65535u, 65536u, 131071u}) {
        std::string data(at, 'a');
        data += "\r\nz";
        std::string path = run.dir() + "/big";
        std::ofstream(path, std::ios::binary) << data;
        InStream* f = in_open(path.c_str(), true);
        ASSERT_NE(f, nullptr);
        std::string got = read_all(f);
        in_close(f);
        EXPECT_EQ(got.size(), at + 2) << at;
        EXPECT_EQ(got.substr(at), "\nz") << at;
    }
}

TEST(Stream, PeekDoesNotConsume) {
    InStream* m = in_open_memory("q\r\n", 3, true);
    EXPECT_EQ(in_peek(m), 'q');
    EXPECT_EQ(in_getc(m), 'q');
    EXPECT_EQ(in_peek(m), '\n');
    EXPECT_FALSE(in_eof(m));
    EXPECT_EQ(in_getc(m), '\n');
    EXPECT_EQ(in_peek(m), -1);
    EXPECT_TRUE(in_eof(m));
    in_close(m);
}

// The loop that in_read_until stands for: peek, stop at a byte of the set, take it.
struct Taken {
    std::string bytes;
    int next; // the byte after the run (in_peek), -1 at the end
    bool eof;
};

uint64_t* set_of(const std::string& chars, uint64_t bits[4]) {
    bits[0] = bits[1] = bits[2] = bits[3] = 0;
    for (unsigned char c : chars)
        bits[c >> 6] |= uint64_t{1} << (c & 63);
    return bits;
}

Taken runs_by_peeking(InStream* s, const std::string& stops, size_t max) {
    Taken r;
    for (;;) {
        if (r.bytes.size() >= max) break;
        int c = in_peek(s);
        if (c < 0 || stops.find(static_cast<char>(c)) != std::string::npos) break;
        r.bytes += static_cast<char>(in_getc(s));
    }
    r.eof = in_eof(s);
    r.next = in_peek(s);
    return r;
}

Taken runs_at_once(InStream* s, const std::string& stops, size_t max) {
    uint64_t bits[4];
    std::string buf(max, '?');
    size_t n = in_read_until(s, set_of(stops, bits), reinterpret_cast<uint8_t*>(buf.data()), max);
    Taken r{buf.substr(0, n), 0, in_eof(s)};
    r.next = in_peek(s);
    return r;
}

TEST(Stream, ReadUntilTakesWhatPeekingByteByByteWouldTake) {
    // Each input is read in runs to its end, by both ways, through memory and a file, in
    // both modes; runs, the byte after each and the end-of-stream flag must agree.
    struct Case {
        std::string in, stops;
        size_t max;
    } cases[] = {
        {"alpha,12.5\r\nbeta,3\r\n", ",\r\n", 100},
        {"alpha,12.5\r\nbeta,3\r\n", ",\n", 100}, // CR LF: the CR is dropped in text mode
        {"a\rb\r\rc\r", "\n", 100},
        {"abcdefgh", ",", 3}, // cut at max, the end not yet met
        {"abc", ",", 3},      // exactly max: no look at the end
        {"ab\x1a"
         "cd,e",
         ",", 100},
        {std::string("x\0y,z", 5), ",", 100}, // a NUL is a byte like any other
        {std::string("x\0y,z", 5), std::string("\0", 1), 100},
        {"\xff\x80,\xfe", "\xfe", 100},
        {"", ",", 10},
        {",,,", ",", 10},
    };
    PlatformRun run(100);
    int n = 0;
    for (const Case& c : cases) {
        std::string path = run.dir() + "/r" + std::to_string(n);
        std::ofstream(path, std::ios::binary) << c.in;
        for (bool text : {true, false}) {
            for (bool file : {false, true}) {
                auto open = [&] {
                    return file ? in_open(path.c_str(), text)
                                : in_open_memory(c.in.data(), c.in.size(), text);
                };
                InStream* a = open();
                InStream* b = open();
                ASSERT_TRUE(a && b);
                for (int step = 0; step < 20; ++step) {
                    Taken want = runs_by_peeking(a, c.stops, c.max);
                    Taken got = runs_at_once(b, c.stops, c.max);
                    EXPECT_EQ(got.bytes, want.bytes) << n << " " << text << file << step;
                    EXPECT_EQ(got.next, want.next) << n << " " << text << file << step;
                    EXPECT_EQ(got.eof, want.eof) << n << " " << text << file << step;
                    if (want.next < 0) break;
                    if (want.bytes.empty()) {
                        in_getc(a); // pass over the stop byte
                        in_getc(b);
                    }
                }
                in_close(a);
                in_close(b);
            }
        }
        ++n;
    }
}

// in_take_run against its loop: peek, go on while the byte is one of the set (a NUL never
// is) and the limit allows, take it; the first max are kept.
TEST(Stream, TakeRunTakesWhatPeekingByteByByteWouldTake) {
    struct Case {
        std::string in, set;
        size_t max;
        uint64_t limit;
    } cases[] = {
        {",,,x,", ",", 100, UINT64_MAX},
        {"\r\n\r\nab", "\r\n", 100, UINT64_MAX}, // text mode drops the CRs before LFs
        {"\r\r\n", "\r", 100, UINT64_MAX},
        {" \t  x", " \t", 2, UINT64_MAX}, // more than max: counted, not kept
        {";;;;;", ";", 100, 3},           // stops at its limit
        {std::string(",\0,", 3), std::string(",\0", 2), 100, UINT64_MAX},
        {",,\x1a,,", ",", 100, UINT64_MAX}, // Ctrl-Z ends a text
        {"", ",", 10, UINT64_MAX},
        {"abc", ",", 10, UINT64_MAX},
        {std::string(70000, ',') + "z", ",", 512, UINT64_MAX}, // across buffer refills
    };
    PlatformRun run(100);
    int n = 0;
    for (const Case& c : cases) {
        std::string path = run.dir() + "/t" + std::to_string(n);
        std::ofstream(path, std::ios::binary) << c.in;
        uint64_t bits[4];
        set_of(c.set, bits);
        for (bool text : {true, false}) {
            for (bool file : {false, true}) {
                auto open = [&] {
                    return file ? in_open(path.c_str(), text)
                                : in_open_memory(c.in.data(), c.in.size(), text);
                };
                InStream* a = open();
                InStream* b = open();
                ASSERT_TRUE(a && b);
                std::string want;
                uint64_t count = 0;
                for (int ch = in_peek(a); count < c.limit && ch > 0 &&
                                          c.set.find(static_cast<char>(ch)) != std::string::npos;
                     ch = in_peek(a)) {
                    if (count < c.max) want += static_cast<char>(ch);
                    ++count;
                    in_getc(a);
                }
                std::string kept(c.max, '?');
                const uint64_t got =
                    in_take_run(b, bits, reinterpret_cast<uint8_t*>(kept.data()), c.max, c.limit);
                EXPECT_EQ(got, count) << n << " " << text << file;
                EXPECT_EQ(kept.substr(0, want.size()), want) << n << " " << text << file;
                EXPECT_EQ(in_peek(b), in_peek(a)) << n << " " << text << file;
                EXPECT_EQ(in_eof(b), in_eof(a)) << n << " " << text << file;
                in_close(a);
                in_close(b);
            }
        }
        ++n;
    }
}

TEST(Stream, ReadUntilAcrossBufferRefills) {
    // Runs that cross the 64 KiB reads, a CR LF split between two reads among them.
    PlatformRun run(100);
    for (size_t at : {65535u, 65536u, 65537u}) {
        std::string data(at, 'a');
        data += "\r\nbb,cc";
        std::string path = run.dir() + "/big";
        std::ofstream(path, std::ios::binary) << data;
        InStream* f = in_open(path.c_str(), true);
        ASSERT_NE(f, nullptr);
        Taken r = runs_at_once(f, "\n,", 200000);
        EXPECT_EQ(r.bytes, std::string(at, 'a')) << at;
        EXPECT_EQ(r.next, '\n') << at;
        EXPECT_EQ(in_getc(f), '\n');
        r = runs_at_once(f, ",", 200000);
        EXPECT_EQ(r.bytes, "bb") << at;
        in_getc(f);
        r = runs_at_once(f, ",", 200000);
        EXPECT_EQ(r.bytes, "cc") << at;
        EXPECT_TRUE(r.eof);
        EXPECT_EQ(r.next, -1);
        in_close(f);
    }
}

TEST(Stream, WhatCannotBeOpened) {
    PlatformRun run(100);
    const std::string d = run.dir();
    EXPECT_EQ(in_open((d + "/missing").c_str(), true), nullptr);
    EXPECT_EQ(in_open(d.c_str(), false), nullptr) << "a directory";
    EXPECT_EQ(out_open(d.c_str()), nullptr) << "a directory";
    EXPECT_EQ(out_open((d + "/missing/out").c_str()), nullptr);
}

// A named pipe is read as it comes, forward only; its writer here is a thread that opens
// it as a shell's process substitution would.
TEST(Stream, NamedPipesAndCharacterDevicesAreRead) {
    PlatformRun run(100);
    const std::string fifo = run.dir() + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string data;
    for (int i = 0; data.size() < 3 * 65536; ++i) // several buffers, CR LF across their ends
        data += "line " + std::to_string(i) + "\r\n";
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << data; });
    InStream* f = in_open(fifo.c_str(), true); // waits for the writer
    ASSERT_NE(f, nullptr);
    std::string want;
    for (char c : data)
        if (c != '\r') want += c;
    EXPECT_EQ(read_all(f), want);
    in_close(f);
    writer.join();

    InStream* null = in_open("/dev/null", false);
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(in_getc(null), -1);
    EXPECT_TRUE(in_eof(null));
    in_close(null);
}

// The output is refused when it is a regular file of the kept set, under any of its names,
// and then left as it was; any other file is truncated; a device is written.
TEST(Stream, OutputThatIsAKeptFileIsRefusedUntouched) {
    PlatformRun run(100);
    const std::string d = run.dir();
    const std::string kept = d + "/kept", other = d + "/other";
    std::ofstream(kept, std::ios::binary) << "kept contents";
    std::ofstream(other, std::ios::binary) << "other contents";
    ASSERT_EQ(symlink(kept.c_str(), (d + "/soft").c_str()), 0);
    ASSERT_EQ(link(kept.c_str(), (d + "/hard").c_str()), 0);

    file_set opened{};
    in_note_opened(&opened);
    for (const std::string& path : {kept, d + "/hard", std::string("/dev/null"), kept}) {
        InStream* s = in_open(path.c_str(), true);
        ASSERT_NE(s, nullptr) << path;
        in_close(s);
    }
    in_note_opened(nullptr);
    EXPECT_EQ(opened.n, 1) << "one regular file, noted once";
    InStream* after = in_open(other.c_str(), true);
    in_close(after);
    EXPECT_EQ(opened.n, 1) << "nothing is noted once noting has ended";

    for (const char* name : {"/kept", "/soft", "/hard"}) {
        EXPECT_EQ(out_open((d + name).c_str(), &opened), nullptr) << name;
        std::ifstream in(kept, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept contents") << name;
    }
    OutStream* o = out_open(other.c_str(), &opened);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(out_close(o), 1);
    std::ifstream in(other, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "") << "truncated";
    OutStream* null = out_open("/dev/null", &opened);
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(out_write(null, "x", 1), 1u);
    EXPECT_EQ(out_close(null), 1);
}

// Files held by a descriptor (standard input, the swap file) belong to the set as well, and
// streams over descriptors read and write them from where they stand.
TEST(Stream, FilesHeldByDescriptorsAndStreamsOverThem) {
    PlatformRun run(100);
    const std::string d = run.dir();
    const std::string held = d + "/held";
    std::ofstream(held, std::ios::binary) << "ab\r\ncd";
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);

    file_set opened{};
    in_note_opened(&opened);
    in_note_fd(p[0]); // a pipe is no regular file
    in_note_fd(fd);
    in_note_fd(fd);
    in_note_opened(nullptr);
    EXPECT_EQ(opened.n, 1);
    EXPECT_EQ(out_open(held.c_str(), &opened), nullptr);
    EXPECT_EQ(out_open(("/proc/self/fd/" + std::to_string(fd)).c_str(), &opened), nullptr);

    ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1);
    InStream* in = in_open_fd(fd, true);
    std::string got;
    for (int c; (c = in_getc(in)) >= 0;)
        got += static_cast<char>(c);
    in_close(in);
    EXPECT_EQ(got, "b\ncd") << "from where the descriptor stood, in text mode";

    OutStream* out = out_open_fd(p[1]);
    EXPECT_EQ(out_write(out, "xyz", 3), 3u);
    EXPECT_EQ(out_close(out), 1);
    char buf[8] = {};
    EXPECT_EQ(::read(p[0], buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "xyz");
    ::close(p[0]);
}

// The line of the last byte read, counted from the file's start when a message needs it.
TEST(Stream, LineOfTheLastByteRead) {
    PlatformRun run(100);
    const std::string path = run.dir() + "/lines";
    std::string text;
    for (int i = 0; i < 30000; ++i) // beyond one buffer
        text += "line\r\n";
    std::ofstream(path, std::ios::binary) << text;
    InStream* s = in_open(path.c_str(), false);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(in_line_of_last_read(s), 1) << "nothing read yet";
    for (int i = 0; i < 5; ++i)
        in_getc(s); // "line\r"
    EXPECT_EQ(in_line_of_last_read(s), 1);
    in_getc(s); // its line feed still belongs to line 1
    EXPECT_EQ(in_line_of_last_read(s), 1);
    in_getc(s);
    EXPECT_EQ(in_line_of_last_read(s), 2);
    for (size_t i = 7; i < 6 * 25000 + 1; ++i)
        in_getc(s);
    EXPECT_EQ(in_line_of_last_read(s), 25001);
    in_close(s);

    const char bin[] = "a\nb\0\nc";
    InStream* m = in_open_memory("a\nb\nc", 5, false);
    in_getc(m), in_getc(m), in_getc(m);
    EXPECT_EQ(in_line_of_last_read(m), 2);
    in_close(m);
    m = in_open_memory(bin, sizeof bin - 1, false);
    for (int i = 0; i < 6; ++i)
        in_getc(m);
    EXPECT_EQ(in_line_of_last_read(m), 0) << "not a text";
    in_close(m);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(::write(p[1], "a\nb", 3), 3);
    ::close(p[1]);
    InStream* piped = in_open_fd(p[0], false);
    in_getc(piped);
    EXPECT_EQ(in_line_of_last_read(piped), 0) << "a pipe cannot be read again";
    in_close(piped);
}

TEST(Stream, OutputIsTruncatedAndWrittenWhole) {
    PlatformRun run(100);
    std::string path = run.dir() + "/out";
    std::ofstream(path, std::ios::binary) << "old contents that are longer";
    OutStream* o = out_open(path.c_str());
    ASSERT_NE(o, nullptr);
    std::string big(200000, 'b'); // larger than the buffer
    EXPECT_EQ(out_write(o, "ab", 2), 2u);
    EXPECT_EQ(out_write(o, big.data(), big.size()), big.size());
    EXPECT_EQ(out_write(o, "z", 1), 1u);
    EXPECT_EQ(out_close(o), 1);
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "ab" + big + "z");
}

// Bytes put straight into the buffer go out in their place among written ones, also when
// the buffer must be emptied first; a memory stream, more than the buffer and a failed
// stream give no room.
TEST(Stream, RoomInTheBufferKeepsTheOrderOfTheBytes) {
    PlatformRun run(100);
    std::string path = run.dir() + "/out";
    OutStream* o = out_open(path.c_str());
    ASSERT_NE(o, nullptr);
    std::string want;
    for (int k = 0; k < 30000; ++k) { // several buffers' worth
        const std::string piece = std::to_string(k) + (k % 7 == 0 ? "\r\n" : ",");
        if (k % 3 == 0) {
            EXPECT_EQ(out_write(o, piece.data(), piece.size()), piece.size());
        } else {
            uint8_t* room = out_room(o, piece.size());
            ASSERT_NE(room, nullptr);
            std::memcpy(room, piece.data(), piece.size());
            out_commit(o, piece.size());
        }
        want += piece;
    }
    EXPECT_EQ(out_room(o, 1 << 20), nullptr);
    EXPECT_EQ(out_close(o), 1);
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, want);

    OutStream* m = out_open_memory();
    EXPECT_EQ(out_room(m, 1), nullptr);
    out_close(m);

    OutStream* full = out_open("/dev/full");
    ASSERT_NE(full, nullptr);
    std::string block(70000, 'x');
    out_write(full, block.data(), block.size()); // fails at once: larger than the buffer
    EXPECT_EQ(out_room(full, 1), nullptr);
    EXPECT_EQ(out_close(full), 0);
}

TEST(Stream, AFailedWriteIsReportedAtClose) {
    OutStream* o = out_open("/dev/full");
    ASSERT_NE(o, nullptr);
    out_write(o, "abc", 3); // buffered: the failure shows when it reaches the device
    EXPECT_EQ(out_close(o), 0);
}

// Through a pipe, far more than it holds: the writes come back part by part while the
// other end reads, and every byte arrives in order. A device that takes nothing gives 0.
TEST(WriteAll, WritesUntilDoneOrFailed) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string sent(1 << 20, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>('a' + i % 26);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t r;
        while ((r = ::read(fds[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(r));
    });
    EXPECT_EQ(write_all(fds[1], sent.data(), sent.size()), sent.size());
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got, sent);

    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(write_all(full, "abc", 3), 0u);
    EXPECT_EQ(write_all(full, "", 0), 0u);
    ::close(full);
}

// A read that fails, at the first read or in the middle of the file, in either mode, and
// in the refill behind a carriage return that ends a buffer: the run ends naming the file,
// after every byte read before the failure was handed out, never at a false end.
TEST(Stream, AFailedReadEndsTheRunNamingTheFile) {
    struct Case {
        const char* why;
        size_t cr_at; // where a CR LF stands (0: none)
        int reads_ok;
        bool text;
    } cases[] = {
        {"the first read", 0, 0, false},
        {"the second read, binary", 0, 1, false},
        {"the third read, text", 0, 2, true},
        {"the refill behind a carriage return at the end of a buffer", 65535, 1, true},
    };
    PlatformRun run(100);
    const std::string path = run.dir() + "/in.dat";
    for (const Case& c : cases) {
        std::string data(4 * 65536, 'a');
        if (c.cr_at) data.replace(c.cr_at, 2, "\r\n");
        std::ofstream(path, std::ios::binary) << data;
        InStream* f = in_open(path.c_str(), c.text);
        ASSERT_NE(f, nullptr);
        in_inject_read_fault(c.reads_ok);
        size_t handed_out = 0;
        EXPECT_FATAL(
            for (;;) {
                if (in_getc(f) < 0) break;
                ++handed_out;
            },
            "\n*** ERROR - unable to read file " + path);
        in_inject_read_fault(-1);
        EXPECT_FALSE(in_eof(f)) << c.why << ": taken for the end";
        const size_t before = c.cr_at ? c.cr_at : 65536 * static_cast<size_t>(c.reads_ok);
        EXPECT_EQ(handed_out, before) << c.why;
        in_close(f);
    }
    // Without the fault the same file reads whole.
    InStream* f = in_open(path.c_str(), false);
    EXPECT_EQ(read_all(f).size(), 4u * 65536);
    in_close(f);
}

// Standard input taken as a stream is what it is: a pipe may give bytes for ever, a file
// ends, and its size shows how far the reading has come.
TEST(Stream, StandardInputIsTakenForWhatItIs) {
    PlatformRun run(100);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    InStream* piped = in_open_fd(fds[0], false);
    uint64_t size = 1;
    EXPECT_FALSE(in_is_regular(piped)) << "a pipe has no end to count on";
    EXPECT_FALSE(in_size(piped, &size));
    EXPECT_STREQ(in_name(piped), "standard input");
    in_close(piped);
    close(fds[1]);

    const std::string path = run.dir() + "/answers";
    std::ofstream(path, std::ios::binary) << "12345";
    InStream* file = in_open_fd(open(path.c_str(), O_RDONLY), false);
    EXPECT_TRUE(in_is_regular(file));
    EXPECT_TRUE(in_size(file, &size));
    EXPECT_EQ(size, 5u);
    in_close(file);
}

// ---- console ----

TEST(Console, WordsAreCutAfterTheirLengthAndTheRestStaysPending) {
    PlatformRun run(100);
    run.input("  first\tsecondword_that_is_long \n\nthird");
    char buf[31];
    con_read_word(buf, 30);
    EXPECT_STREQ(buf, "first");
    con_read_word(buf, 10);
    EXPECT_STREQ(buf, "secondword");
    con_read_word(buf, 30);
    EXPECT_STREQ(buf, "_that_is_long");
    con_read_word(buf, 30);
    EXPECT_STREQ(buf, "third");
    EXPECT_FATAL(con_read_word(buf, 30), "\n*** ERROR - end of console input");
}

TEST(Console, KeysPassOverLineEnds) {
    PlatformRun run(100);
    run.input("\r\n\ny\nn");
    EXPECT_EQ(con_read_key(), 'y');
    EXPECT_EQ(con_read_key(), 'n');
    EXPECT_FATAL(con_read_key(), "\n*** ERROR - end of console input");
}

TEST(Console, DiscardingDropsTheRestOfTheCurrentLineOnly) {
    PlatformRun run(100);
    char buf[81];
    run.input("n rest of line\nscript.txt\n");
    EXPECT_EQ(con_read_key(), 'n');
    con_discard_typeahead();
    EXPECT_EQ(con_read_line(buf, 80), 10);
    EXPECT_STREQ(buf, "script.txt");

    run.input("name\nscript.txt\n");
    con_read_word(buf, 30);
    con_read_key(); // 's': the last character consumed is not a line end
    con_discard_typeahead();
    EXPECT_FATAL(con_read_line(buf, 80), "end of console input");

    run.input("word\nnext\n");
    con_read_word(buf, 30);
    EXPECT_EQ(con_read_key(), 'n'); // the line end before it was passed over
    con_discard_typeahead();        // "ext" and its line end go
    EXPECT_FATAL(con_read_key(), "end of console input");
}

// A line of piped answers may end with LF, CR LF or a lone CR: discarding drops the rest
// of the line and its line end whole, and nothing of the next line.
TEST(Console, DiscardingKnowsEveryLineEnd) {
    struct Case {
        const char* in;
        int got;
        const char* line;
    } cases[] = {
        {"n rest\nscript.txt\n", 10, "script.txt"},
        {"n rest\r\nscript.txt\r\n", 10, "script.txt"},
        {"n rest\rscript.txt\r", 10, "script.txt"},
        {"n\rscript.txt\r", 10, "script.txt"},
        {"n\r\n\r\nnext", 0, ""}, // the next line is empty: no script
        {"n\r\rnext", 0, ""},
        {"n\n\nnext", 0, ""},
    };
    PlatformRun run(100);
    char buf[81];
    for (const Case& c : cases) {
        run.input(c.in);
        EXPECT_EQ(con_read_key(), 'n') << c.in;
        con_discard_typeahead();
        EXPECT_EQ(con_read_line(buf, 80), c.got) << c.in;
        EXPECT_STREQ(buf, c.line) << c.in;
    }
    // The line feed of a CR LF is passed over by any read that follows.
    run.input("n\r\nw\r\n");
    con_read_key();
    con_discard_typeahead();
    EXPECT_EQ(con_read_key(), 'w');
}

TEST(Console, LinesStopBeforeTheirEnd) {
    PlatformRun run(100);
    run.input("abc\r\n\nxyz");
    char buf[81];
    EXPECT_EQ(con_read_line(buf, 2), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(con_read_line(buf, 80), 1);
    EXPECT_STREQ(buf, "c");
    EXPECT_EQ(con_read_line(buf, 80), 0) << "at a line end nothing is read";
    EXPECT_EQ(con_read_line(buf, 80), 0) << "and nothing consumed";
}

TEST(Console, OutputIsOneStreamInOrder) {
    PlatformRun run(100);
    con_print("a");
    con_printf("%d-%s", 5, "x");
    con_write("\0b", 2);
    EXPECT_EQ(run.output(), std::string("a5-x\0b", 6));
    std::string big(3000, 'w');
    con_printf("%s|", big.c_str());
    EXPECT_EQ(run.output(), big + "|") << "longer than the formatting buffer";
}

// ---- fatal ----

TEST(Fatal, PrintsItsMessageAndLeavesThroughTheExitHandler) {
    PlatformRun run(100);
    try {
        fatal("\n*** ERROR - page %d not found", -1);
        FAIL() << "returned";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "\n*** ERROR - page -1 not found");
    }
    run.input("k");
    EXPECT_FATAL(fatal_wait_key("Can't allocate memory for x"), "Can't allocate memory for x");
}

// ---- start-up ----

// After platform_init, a heap allocation that fails (here one larger than any machine
// has) ends the run with the message of a shortage of memory, after one key.
// The swap file's directory is the environment's VMSWAP, as it stands (empty too), or none.
TEST(Platform, TheSwapDirectoryComesFromVMSWAP) {
    const char* before = std::getenv("VMSWAP");
    const std::string saved = before ? before : "";
    setenv("VMSWAP", "/some/dir", 1);
    EXPECT_STREQ(platform_swap_dir(), "/some/dir");
    setenv("VMSWAP", "", 1);
    EXPECT_STREQ(platform_swap_dir(), "");
    unsetenv("VMSWAP");
    EXPECT_EQ(platform_swap_dir(), nullptr);
    if (before) setenv("VMSWAP", saved.c_str(), 1);
}

TEST(Platform, AFailedHeapAllocationEndsAsAShortageOfMemory) {
    PlatformRun run(100);
    std::new_handler before = std::get_new_handler();
    platform_init();
    run.input("k");
    std::vector<char> huge;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator reports a request of this size itself; the handler is what
    // every failed allocation calls.
    EXPECT_FATAL(std::get_new_handler()(), OUT_OF_MEMORY_MESSAGE);
#else
    EXPECT_FATAL(huge.reserve(size_t{1} << 60), OUT_OF_MEMORY_MESSAGE);
#endif
    std::set_new_handler(before);
}

// A signal that ends the run writes the console's buffered text first, in the dialogue's
// form or in the command line's, and still ends the process by that signal. One that was
// ignored when the program started stays ignored.
TEST(Platform, AnEndingSignalWritesTheBufferedConsoleText) {
    struct Case {
        int sig;
        bool command_line;
        const char* shown;
    } cases[] = {
        {SIGTERM, false, "\n*** WARNING - explains the end"},
        {SIGINT, false, "\n*** WARNING - explains the end"},
        {SIGHUP, false, "\n*** WARNING - explains the end"},
        {SIGTERM, true, "rectrans: warning: explains the end\n"},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            con_capture(false);
            if (c.command_line)
                msg_command_line(fds[1], fds[1]);
            else
                dup2(fds[1], 1);
            std::signal(c.sig, SIG_DFL);
            platform_init();
            con_print("\n*** WARNING - explains the end");
            raise(c.sig);
            _exit(0);
        }
        close(fds[1]);
        std::string got;
        char buf[256];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(got, c.shown) << c.sig;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.sig << " " << status;
    }
    pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGHUP, SIG_IGN); // as nohup starts a program
        platform_init();
        raise(SIGHUP);
        _exit(7);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

} // namespace
