// An output definition writing a fixed storage.
#include "fdef/fdef.h"
#include "fuzz_common.h"
#include "platform/stream.h"
#include "storage/is.h"

// Both streams are opened before the try and closed after fuzz_end, so they are released even when
// a FuzzFatal cuts the load or the write short.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InStream* def = in_open_memory(data, size, true);
    OutStream* out = out_open_memory();
    fuzz_begin();
    try {
        fuzz_fill_storage(IS_OUTPUT_SLOT);
        load_file_def(def);
        write_output_file(out, &is_slots[IS_OUTPUT_SLOT]);
    } catch (const FuzzFatal&) {
    }
    fuzz_end();
    in_close(def);
    out_close(out);
    return 0;
}
