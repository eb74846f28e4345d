// Where a message comes from, and the command line's form of the console's messages.
//
// The parts that read a file say which file it is and, where they count them, which line
// they are at; that is the context of whatever message is printed meanwhile. The dialogue
// prints its messages as they are and shows no context. On the command line the console's
// text instead becomes lines on standard error, one a message, each with the program's
// name and the context in front:
//   rectrans: orders.def:3: unknown file def. record
//   rectrans: in/day13.csv:4: warning: empty number field PRICE ends the input file
// A message of the dialogue begins with a line break; its text up to the next line break
// is one line. "*** ERROR - ", "*** ERROR: " and "ERROR - " in front of the text are
// dropped, "*** WARNING - " becomes "warning: ", and the words are the dialogue's. Empty
// lines are left out. The few messages that the dialogue prints without a line break in
// front ("Invalid expression1" to "3", "Can't allocate memory for ...") begin a line of
// their own too. The context is the one in force when the message's first character was
// printed. Storage listings, printed between msg_listing(true) and msg_listing(false), go
// unchanged to a descriptor of their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

// The file now being read, by the name the user gave it (copied); null or "" for none.
// The line is unknown (0) until msg_set_line or msg_count_line gives it.
void msg_set_file(const char* name);
// The line now being read, counted from 1; 0 when unknown.
void msg_set_line(int32_t line);
// One line further (the reader passed a line feed).
void msg_count_line();
// The data file now being read, by its name, and its stream: a message's line is then
// the line of the stream's last byte read, where it has lines (in_line_of_last_read).
// The stream must stay open until the next msg_set_file or msg_set_stream.
void msg_set_stream(const char* name, InStream* s);

// From now on the console's text goes out in the command line's form: messages to
// message_fd (standard error), listings to listing_fd; and nothing reads the console.
// The descriptors stay open.
void msg_command_line(int message_fd, int listing_fd);
// True once msg_command_line was called.
bool msg_is_command_line();
// Between true and false the console's text is a storage listing.
void msg_listing(bool on);

// The line of the command line's form for one message of the dialogue (its text without
// the line break in front), in the given context: "rectrans: FILE:LINE: CORE\n".
std::string msg_line_form(const std::string& text, const char* file, int32_t line);
// For tests: back to the dialogue's console, with no context.
void msg_dialogue();

// For a signal that ends the run, from its handler: writes the listing text not yet
// written and the message whose line has not ended, in the command line's form (it only
// makes system calls that are safe there). Nothing when the text is being changed at that
// moment.
void msg_flush_on_signal();
