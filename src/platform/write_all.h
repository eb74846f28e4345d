// Writing to a file descriptor until everything is written.
#pragma once

#include <cstddef>

// Writes the n bytes to the descriptor, again after a write that wrote part of them or was
// interrupted, until all are written or a write fails (or writes nothing). Gives the number
// of bytes written: n when all were. Safe in a signal handler.
size_t write_all(int fd, const void* data, size_t n);
