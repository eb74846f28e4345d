// A small fixture for the expression tests: a fresh run, a table of variables and an
// input storage filled on demand, the environment that reads them, and helpers that
// compile or evaluate one text.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include <gtest/gtest.h>

#include "expr/compile.h"
#include "expr/expr.h"
#include "storage/is.h"
#include "storage_run.h"

struct Eval {
    int ok;
    int16_t type;
    expr_value value;
    std::string output; // console text printed during the evaluation
    std::string text;   // a STR result's text, or a BSTR result's bytes
};

// A variable of the fixture's table; the text of a STR or BSTR value is the fixture's.
struct TestVar {
    std::string name;
    expr_value value;
};

class ExprTest : public ::testing::Test {
  protected:
    StorageRun run;
    std::vector<TestVar> vars; // looked up in order, ignoring letter case
    int input = 0;             // the slot that references read; -1 for none
    const expr_env env{find_var, input_of, this};

    ~ExprTest() override {
        for (TestVar& v : vars)
            if (v.value.type == T_STR || v.value.type == T_BSTR)
                std::free(const_cast<void*>(val_ptr(v.value.v)));
    }

    static bool find_var(void* context, const char* name, expr_value* value) {
        for (const TestVar& v : static_cast<ExprTest*>(context)->vars) {
            if (strcasecmp(v.name.c_str(), name) == 0) {
                *value = v.value;
                return true;
            }
        }
        return false;
    }
    static is_slot* input_of(void* context) {
        const int slot = static_cast<ExprTest*>(context)->input;
        return slot < 0 ? nullptr : &is_slots[slot];
    }

    // The polish form of text as blank-separated tokens, or the message printed when it
    // does not compile.
    std::string polish(const std::string& text) {
        std::string closed = text + ")";
        polish_form form;
        if (!polish_compile(closed.c_str(), &form)) return run.output();
        std::string out;
        for (int i = 0; i < form.count; ++i) {
            if (i) out += ' ';
            out += form.tokens[i];
        }
        return out;
    }

    Eval eval(const std::string& text, int16_t type = ANY_TYPE) {
        Eval e{};
        e.type = type;
        run.output();
        e.ok = eval_expression(&e.type, &e.value, text.c_str(), env);
        e.output = run.output();
        if (e.ok && e.type == T_STR) {
            char* p = static_cast<char*>(const_cast<void*>(val_ptr(e.value.v)));
            e.text = p;
            std::free(p);
        } else if (e.ok && e.type == T_BSTR) {
            uint8_t* p = static_cast<uint8_t*>(const_cast<void*>(val_ptr(e.value.v)));
            uint16_t n;
            std::memcpy(&n, p, 2);
            e.text.assign(reinterpret_cast<char*>(p) + 2, n);
            std::free(p);
        }
        return e;
    }

    // Adds a variable (a STR or BSTR variable gets its own copy of the text).
    void var(const char* name, int16_t type, is_value v) {
        expr_value value{};
        value.type = type;
        value.v = v;
        vars.push_back(TestVar{name, value});
    }
    void var_int(const char* name, int16_t x) {
        is_value v{};
        set_i16(v, x);
        var(name, T_INT, v);
    }
    void var_long(const char* name, int32_t x) {
        is_value v{};
        set_i32(v, x);
        var(name, T_LONG, v);
    }
    void var_float(const char* name, float x) {
        is_value v{};
        set_f32(v, x);
        var(name, T_FLOAT, v);
    }
    void var_double(const char* name, double x) {
        is_value v{};
        set_f64(v, x);
        var(name, T_DOUBLE, v);
    }
    void var_char(const char* name, char c) {
        is_value v{};
        set_char(v, c);
        var(name, T_CHAR, v);
    }
    void var_str(const char* name, const char* text) {
        is_value v{};
        char* t = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        std::strcpy(t, text);
        set_ptr(v, t);
        var(name, T_STR, v);
    }
    void var_bstr(const char* name, const std::string& bytes) {
        is_value v{};
        uint8_t* t = static_cast<uint8_t*>(std::malloc(bytes.size() + 2));
        uint16_t n = static_cast<uint16_t>(bytes.size());
        std::memcpy(t, &n, 2);
        std::memcpy(t + 2, bytes.data(), bytes.size());
        set_ptr(v, t);
        var(name, T_BSTR, v);
    }
};

inline double as_double(const Eval& e) {
    return val_f64(e.value.v);
}
inline float as_float(const Eval& e) {
    return val_f32(e.value.v);
}
inline int16_t as_int(const Eval& e) {
    return val_i16(e.value.v);
}
inline int32_t as_long(const Eval& e) {
    return val_i32(e.value.v);
}
inline uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}
