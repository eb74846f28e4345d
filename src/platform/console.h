// The console: one output stream and the keyboard.
//
// Everything the program prints (prompts, dumps, warnings, errors) goes to standard
// output, in the order printed. Input comes from standard input:
//  - on a terminal, single keys are read raw and without echo, and discarding typed-ahead
//    input flushes the terminal's input queue;
//  - otherwise (answers piped in), names are blank-separated words, a single-key answer
//    takes the next character that is not a carriage return or line feed, and discarding
//    typed-ahead input drops the rest of the current line when the last character
//    consumed was not a line end. A line ends with a line feed, a lone carriage return, or
//    both (CR LF counts as one line end).
// The end of standard input at a prompt ends the run (exit status 1, with a message).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Output. The formats are the program's own; input text only ever travels as arguments.
void con_print(const char* s);
void con_write(const char* data, size_t n);
void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void con_vprintf(const char* fmt, va_list ap);
void con_flush();

// What shares the terminal with the console (the progress line) and is told of it: before
// the console's text goes to standard output, of the bytes about to be written, so that it
// makes way for them; after the terminal has echoed what was typed at it, of the bytes
// echoed, as they moved the cursor. A null hook is not called.
struct con_watcher {
    void (*writing)(const char* data, size_t n);
    void (*echoed)(const char* data, size_t n);
};
void con_watch(con_watcher w);

// For a signal that ends the run, from its handler (both only make system calls that are
// safe there): writes the console text still in the buffer, so that the warnings that
// explain a killed run are not lost; and puts back the terminal's modes when a key is
// being read raw and without echo.
void con_flush_on_signal();
void con_restore_terminal_on_signal();

// Reads one word as "%Ns" does: white space is passed over, then at most maxlen
// characters that are not white space are taken; the rest of a longer word stays
// pending. buf must hold maxlen + 1 bytes.
void con_read_word(char* buf, int maxlen);

// Reads characters as "%N[^\r\n]" does: at most maxlen characters up to a carriage return
// or line feed, which is not consumed. Gives the number of characters read; 0 when the
// next character is a line end (nothing is consumed then). buf holds maxlen + 1 bytes.
int con_read_line(char* buf, int maxlen);

// Reads one key without echo (piped: the next character that is not a line end).
int con_read_key();

// Waits for one key press; at the end of input it returns at once.
void con_wait_any_key();

// Drops console input typed ahead (see above).
void con_discard_typeahead();

// The command line's console: while a sink is set, the console's text goes to write
// instead of standard output, and con_flush calls flush; null for both goes back to
// standard output.
using con_sink_fn = void (*)(const char* data, size_t n);
void con_redirect(con_sink_fn write, void (*flush)());
// With input off nothing reads the console: discarding typed-ahead input and waiting for a
// key do nothing, and a read ends the run as the end of input does.
void con_input_off(bool off);

// For tests: take input from a string instead of standard input (as if piped), and
// collect output in memory instead of writing it.
void con_set_input(const std::string& text);
void con_use_stdin();
void con_capture(bool on);
std::string con_take_output();
