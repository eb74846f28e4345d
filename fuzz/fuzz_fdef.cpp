// A file definition and a data file, read into a storage, dumped, and written back through
// the same definition (so that the flags of the fields, "C", "B", "T" and "D" among them,
// are taken on both ways). The input is the definition text, a line "====", and the data
// bytes; the seeds of the corpus use every flag letter.
#include <cstring>

#include "fdef/fdef.h"
#include "fuzz_common.h"
#include "platform/stream.h"
#include "storage/is.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char sep[] = "\n====\n";
    const uint8_t* cut = static_cast<const uint8_t*>(memmem(data, size, sep, sizeof sep - 1));
    size_t def_n = cut ? static_cast<size_t>(cut - data) : size;
    const uint8_t* body = cut ? cut + sizeof sep - 1 : data + size;
    size_t body_n = static_cast<size_t>(data + size - body);

    InStream* def = in_open_memory(data, def_n, true);
    InStream* in = in_open_memory(body, body_n, false);
    OutStream* out = out_open_memory();
    fuzz_begin(size > 0 && (data[0] & 1) ? 8448 : 32768); // odd: four pages only
    try {
        load_file_def(def);
        read_input_file(in, &is_slots[0]);
        is_rewind(&is_slots[0]);
        is_dump(&is_slots[0]);
        is_rewind(&is_slots[0]);
        write_output_file(out, &is_slots[0]);
    } catch (const FuzzFatal&) {
    }
    fuzz_end();
    in_close(def);
    in_close(in);
    out_close(out);
    return 0;
}
