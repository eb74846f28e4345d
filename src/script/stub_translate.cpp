// Placeholder until the interpreter lands: asks for the file name only.
#include "platform/console.h"
#include "script/script.h"

int16_t translate() {
    con_discard_typeahead();
    con_print("\nEnter translation filename:\n");
    char name[15];
    con_read_line(name, 14);
    return 0;
}
