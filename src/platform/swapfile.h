// The swap file: a temporary file of whole page images.
//
// The file has a name only for the moment of its creation: its name is removed at once and
// the file lives on through its descriptor alone. Nothing can open it by name, and whatever
// ends the run (a normal end, a fatal error, a signal, a crash) leaves nothing on disk: the
// system frees its space when the descriptor is closed, at the latest when the process ends.
#pragma once

#include <cstdint>

// Creates a new file from path_template, whose last six characters are "XXXXXX" and are
// replaced so that the name belongs to no existing file. The file is created exclusively
// (never through an existing name or link), readable and writable by its owner only, and
// its name is removed at once. Gives a descriptor, or -1 when the file cannot be created
// or its name cannot be removed (nothing is then left open). path_template keeps the name
// the file had.
int swap_create(char* path_template);

// Writes n bytes at offset from the start, seek and write in one; gives the number written (less
// than n, possibly 0 or -1, on failure).
int32_t swap_write_at(int fd, uint64_t offset, const void* data, uint32_t n);

// Writes count images of page_bytes each, one after the other from offset, in one call
// where the system takes them so; gives the number of bytes written from the start (less
// than all on failure). Writes nothing, and gives 0, while faults are injected
// (swap_inject_faults), whose count is one of single writes.
int64_t swap_write_pages_at(int fd, uint64_t offset, const uint8_t* const* images, int count,
                            uint32_t page_bytes);

// Reads n bytes at offset from the start, seek and read in one; gives the number read (less than n
// when the read fails or the file ends first).
int32_t swap_read_at(int fd, uint64_t offset, void* data, uint32_t n);

// Closes the file, which gives its space back.
void swap_close(int fd);

// For tests: make the write after `writes_ok` successful writes fail, or the read after
// `reads_ok` successful reads come back short. -1 turns the fault off.
void swap_inject_faults(int writes_ok, int reads_ok);
