// The type table: lookups by code and by name, and the predicates over them.

#include <gtest/gtest.h>

#include "storage/types.h"

namespace {

TEST(FieldTypes, LookupByCodeFindsEachRowAndNothingElse) {
    for (const field_type& t : FIELD_TYPES) {
        ASSERT_NE(field_type_of(t.code), nullptr) << t.name;
        EXPECT_EQ(field_type_of(t.code), &t) << t.name;
    }
    // Codes next to the types, the other item codes, signs and the ends of the range.
    for (int code : {-31, -131, -1,  0,   9,   12,  19,  22,   29,   32,   90,    91,
                     109, 112,  115, 119, 122, 130, 132, 2000, 2001, 9999, 32767, -32768})
        EXPECT_EQ(field_type_of(code), nullptr) << code;
}

TEST(FieldTypes, LookupByNameIgnoresCase) {
    struct Row {
        const char* word;
        int code; // 0: no type
    };
    const Row rows[] = {
        {"STR", T_STR}, {"str", T_STR}, {"Bstr", T_BSTR}, {"bInT", T_BINT}, {"DOUBLE", T_DOUBLE},
        {"STRX", 0},    {"ST", 0},      {"", 0},          {"SGROUP", 0},    {"INT ", 0},
    };
    for (const Row& r : rows) {
        const field_type* t = field_type_named(r.word);
        if (r.code == 0)
            EXPECT_EQ(t, nullptr) << r.word;
        else
            EXPECT_TRUE(t && t->code == r.code) << r.word;
    }
}

TEST(FieldTypes, StringsAndNumbersAreKnownByTheirExactCode) {
    struct Row {
        int code;
        bool string, number;
    };
    const Row rows[] = {
        {T_STR, true, false},   {T_BSTR, true, false},    {-T_STR, false, false},
        {T_CHAR, false, false}, {T_INT, false, true},     {T_DOUBLE, false, true},
        {T_BINT, false, false}, {T_BFLOAT, false, false}, {T_SGROUP, false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(type_is_string(r.code), r.string) << r.code;
        EXPECT_EQ(type_is_number(r.code), r.number) << r.code;
    }
}

// A binary number form is held in storage as its text type, so its size is the size of
// that type's value.
TEST(FieldTypes, BinaryFormsAreStoredUnderATypeOfTheirSize) {
    for (const field_type& t : FIELD_TYPES) {
        const field_type* s = field_type_of(t.stored);
        ASSERT_NE(s, nullptr) << t.name;
        EXPECT_EQ(s->stored, s->code) << t.name << " is stored under a type of storage";
        EXPECT_EQ(s->size, t.size) << t.name;
    }
}

} // namespace
