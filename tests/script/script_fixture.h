// A small run for script tests: input storages of records R with one INT field V, a
// script run from memory, and the output storage read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/fatal.h"
#include "platform/stream.h"
#include "script/script.h"
#include "script/script_internal.h"
#include "storage/is.h"
#include "storage_run.h"

class ScriptTest : public ::testing::Test {
  protected:
    ScriptTest() {
        current_input = 0;
        script_vars_reset();
        reset_incomplete();
    }
    ~ScriptTest() override {
        script_vars_reset();
        reset_incomplete();
    }

    // One record R per value, each holding the INT field V; ended and rewound.
    static void fill_input(int slot_no, const std::vector<int>& values) {
        is_slot* s = &is_slots[slot_no];
        for (int v : values) {
            is_value x = is_zero_value();
            is_add_item("R", T_SGROUP, x, s);
            set_i16(x, static_cast<int16_t>(v));
            is_add_item("V", T_INT, x, s);
            is_add_item("R", T_EGROUP, is_zero_value(), s);
        }
        is_add_item("END IS", T_IS_END, is_zero_value(), s);
        is_rewind(s);
    }

    // Runs the lines (each ended by a line feed) as a script.
    int16_t run(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        return run_text(text);
    }
    int16_t run_text(const std::string& text) {
        return translate_stream(in_open_memory(text.data(), text.size(), true));
    }

    // The items of the output storage as "name type value" (markers without a value).
    static std::vector<std::string> output_items() {
        is_slot* out = &is_slots[IS_OUTPUT_SLOT];
        is_add_item("END IS", T_IS_END, is_zero_value(), out);
        is_rewind(out);
        std::vector<std::string> items;
        char name[12];
        int16_t type;
        is_value v;
        while (get_item(lookup_mode::next_item, out, "", name, &type, &v) != lookup_result::end) {
            if (type == T_IS_BLK) continue;
            char buf[600];
            switch (type) {
            case T_INT: std::snprintf(buf, sizeof buf, "%s 20 %d", name, val_i16(v)); break;
            case T_LONG: std::snprintf(buf, sizeof buf, "%s 21 %d", name, val_i32(v)); break;
            case T_FLOAT: std::snprintf(buf, sizeof buf, "%s 10 %g", name, val_f32(v)); break;
            case T_DOUBLE: std::snprintf(buf, sizeof buf, "%s 11 %g", name, val_f64(v)); break;
            case T_CHAR: std::snprintf(buf, sizeof buf, "%s 30 %c", name, val_char(v)); break;
            case T_STR:
                std::snprintf(buf, sizeof buf, "%s 31 %s", name,
                              static_cast<const char*>(val_ptr(v)));
                break;
            default: std::snprintf(buf, sizeof buf, "%s %d", name, type); break;
            }
            items.push_back(buf);
        }
        return items;
    }

    StorageRun t;
};

using Items = std::vector<std::string>;
