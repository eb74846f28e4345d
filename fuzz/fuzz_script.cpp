// A translation script over a fixed small storage in slots 0 and 1; the output storage
// is then ended and dumped.

#include "fuzz_common.h"
#include "platform/console.h"
#include "platform/stream.h"
#include "script/script.h"
#include "script/script_internal.h"
#include "storage/is.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_begin();
    try {
        fuzz_fill_storage(0);
        fuzz_fill_storage(1);
        script_step_budget = 200000;
        translate_stream(in_open_memory(data, size, true));
        is_slot* out = &is_slots[IS_OUTPUT_SLOT];
        is_end_storage(out);
        is_rewind(out);
        is_dump(out);
    } catch (const FuzzFatal&) {
    }
    fuzz_end();
    return 0;
}
