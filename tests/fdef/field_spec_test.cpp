// Field records decoded once per walk: reading and writing with the decoded records give
// the same items, bytes and console as decoding every record afresh each time it is
// walked (walk_decode_every_time), also when SET_ records and NEW_FIELD change the
// definition on the way; and so do the fields the reader takes in the input stream's
// buffer and the formatter lays out in the output stream's, against the careful reading
// and the general formatting of every field (reader_plain_fields, format_plain_fields).

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fdef/fdef.h"
#include "fdef/format.h"
#include "fdef/reader_field.h"
#include "fdef/walk.h"
#include "storage/counted.h"
#include "storage/is.h"
#include "storage_run.h"

namespace {

// Each record names the delimiter, flags, width and type of its field V, and the writer
// takes them from the stored record again, the width also as the decimals.
const char* const READ_DEF = "2020 REC -1 2000 REC "
                             "2072 V UNKNOWN 31 D , 0 0 N "
                             "2075 V UNKNOWN 31 F , 0 0 N "
                             "2073 V UNKNOWN 20 W , 0 0 N "
                             "2070 V UNKNOWN 20 T , 0 0 N "
                             "31 V , 0 0 N 2001 REC";
const char* const WRITE_DEF = "2020 REC -1 2000 REC "
                              "2072 V UNKNOWN 31 D | 0 0 N "
                              "2075 V UNKNOWN 31 F | 0 0 N "
                              "2073 V UNKNOWN 20 W | 0 0 N "
                              "2074 V UNKNOWN 20 W | 0 0 N "
                              "2070 V UNKNOWN 20 T | 0 0 N "
                              "31 V , 0 0 N 2001 REC";

// The items of a storage as text: type, name and the value's bytes (a string's text).
std::string items_of(is_slot* slot) {
    is_rewind(slot);
    std::string all;
    char name[IS_NAME_LEN + 1];
    int16_t type;
    is_value v;
    while (get_item(lookup_mode::next_item, slot, "", name, &type, &v) != lookup_result::end) {
        if (type == T_IS_BLK) continue;
        all += std::to_string(type) + " " + name + " ";
        if (type == T_STR) {
            all += static_cast<const char*>(val_ptr(v));
        } else if (type == T_BSTR) {
            const void* p = val_ptr(v);
            all.append(reinterpret_cast<const char*>(counted_bytes(p)), counted_len(p));
        } else {
            char hex[17];
            std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x%02x%02x", v.b[0], v.b[1],
                          v.b[2], v.b[3], v.b[4], v.b[5], v.b[6], v.b[7]);
            all += hex;
        }
        all += "\n";
        if (type == T_IS_END) break;
    }
    return all;
}

void load(const std::string& def) {
    InStream* d = in_open_memory(def.data(), def.size(), true);
    load_file_def(d);
    in_close(d);
}

// The data read and written with kept decodings and the fast paths, with every record
// decoded afresh each time, or with that and every field read and written the plain way.
enum class walk_way { kept, every_time, plain };

std::string file_bytes(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char b[4096];
        for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;)
            bytes.append(b, n);
        std::fclose(f);
    }
    return bytes;
}

// What reading data through one definition and writing the storage through another gave:
// the items read, the bytes written (to a file, whose buffer the formatter may fill) and
// the console (a fatal error's message included).
std::string read_and_write(const std::string& in_def, const std::string& data,
                           const std::string& out_def, walk_way way) {
    StorageRun run;
    walk_decode_every_time = way != walk_way::kept;
    reader_plain_fields = format_plain_fields = way == walk_way::plain;
    std::string outcome;
    const std::string path = run.dir() + "/written";
    OutStream* out = nullptr;
    try {
        load(in_def);
        InStream* in = in_open_memory(data.data(), data.size(), false);
        read_input_file(in, &is_slots[0]);
        in_close(in);
        outcome += items_of(&is_slots[0]);
        is_rewind(&is_slots[0]);
        load(out_def);
        out = out_open(path.c_str());
        write_output_file(out, &is_slots[0]);
    } catch (const FatalError& e) {
        outcome += std::string("fatal: ") + e.what();
    }
    if (out) {
        out_close(out);
        outcome += "written: " + file_bytes(path);
    }
    walk_decode_every_time = reader_plain_fields = format_plain_fields = false;
    return outcome + "\nconsole: " + run.output();
}

// Records of random D, F, W and T, and a text for V with the delimiter D names.
std::string random_data(std::mt19937& rng) {
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    static const char* const delims[] = {";", "|", "EOL", "SPACE", "TAB", ":;", "NULL", "NONE"};
    static const char* const delim_chars[] = {";", "|", "\r\n", " ", "\t", ":", "", ""};
    static const char* const flags[] = {"N", "T", "D", "C", "-N", "0", "CD", "+", "TD"};
    static const char* const widths[] = {"0", "3", "5", "1"};
    static const char* const types[] = {"31", "20", "21", "10", "11", "30", "120", "131"};
    static const char* const texts[] = {"ab", " x ", "12", "3.5", "-7", "q;r", "\"a|b\"", "9"};
    std::string data;
    const int records = 1 + pick(5);
    for (int r = 0; r < records; ++r) {
        const int d = pick(8);
        data += std::string(delims[d]) + "," + flags[pick(9)] + "," + widths[pick(4)] + "," +
                types[pick(8)] + ",";
        data += texts[pick(8)];
        data += d == 6 ? std::string(1, '\0') : std::string(delim_chars[d]);
    }
    return data;
}

TEST(FieldSpec, DecodedOnceReadsAndWritesAsDecodedEveryTime) {
    std::mt19937 rng(20270103);
    int written = 0;
    for (int k = 0; k < 300; ++k) {
        const std::string data = random_data(rng);
        const std::string once = read_and_write(READ_DEF, data, WRITE_DEF, walk_way::kept);
        const std::string every = read_and_write(READ_DEF, data, WRITE_DEF, walk_way::every_time);
        const std::string plain = read_and_write(READ_DEF, data, WRITE_DEF, walk_way::plain);
        EXPECT_EQ(once, every) << data;
        EXPECT_EQ(once, plain) << data;
        written += once.find("written: ") != std::string::npos;
    }
    EXPECT_GT(written, 100); // most runs get as far as writing
}

// A header whose records add, name, type and size the fields of the data records
// (NEW_FIELD and SET_ records), read all three ways.
TEST(FieldSpec, SelfDescribingHeaderAllWays) {
    const std::string def = "2090 FTYPE 20 INTEGER 31 TEXT 2091 END "
                            "2020 HDR 2 2000 HDR "
                            "2071 UNKNOWN UNKNOWN 2060 NEW DATA 31 FNAME , 0 0 N "
                            "2070 UNKNOWN UNKNOWN 31 FTYP , 0 0 N "
                            "2073 UNKNOWN UNKNOWN 20 FWID EOL 0 0 N 2001 HDR "
                            "2020 DATA -1 2000 DATA 2001 DATA";
    const std::string data = "NAME,TEXT,5\r\nAGE,INTEGER,3\r\nabc   12de     7";
    const std::string once = read_and_write(def, data, def, walk_way::kept);
    EXPECT_EQ(once, read_and_write(def, data, def, walk_way::every_time));
    EXPECT_EQ(once, read_and_write(def, data, def, walk_way::plain));
    EXPECT_NE(once.find("20 AGE 0c00"), std::string::npos) << once;
}

} // namespace
