// The definition loader: token rules, record rows, the FTYPE block and the list's links.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fdef/fdef.h"
#include "platform/fatal.h"
#include "storage_run.h"

namespace {

// The loaded list, one text per record: code, name and the tokens its row reads.
std::vector<std::string> loaded() {
    // Handle 0 ends the chain, and the first record must carry 0 as its back link, which is why
    // prev starts at 0.
    std::vector<std::string> out;
    vm_handle prev = 0;
    fdef_record r;
    for (vm_handle h = fdef_head; h; h = r.next) {
        // The record is copied out whole, so r.next is still at hand when the loop steps on,
        // without going back to the storage.
        std::memcpy(&r, vm_address(h), sizeof r);
        EXPECT_EQ(r.prev, prev) << "back link of record " << out.size();
        prev = h;
        std::string s = std::to_string(r.code) + " " + r.name;
        const fdef_tokens after = fdef_tokens_of(r.code);
        if (after == FT_FIELD)
            s += " [" + std::string(r.delim) + "] " + std::to_string(r.width) + " " +
                 std::to_string(r.decimals) + " [" + r.flags + "]";
        else if (after == FT_WORD || after == FT_TWO_WORDS)
            s += " [" + std::string(r.delim) + "]";
        // A row of two words keeps the second one in the flags member: "2041 G 1 5" reads delim
        // "1" and flags "5" and shows as "2041 G [1] [5]".
        if (after == FT_TWO_WORDS) s += " [" + std::string(r.flags) + "]";
        out.push_back(s);
    }
    return out;
}

// The result stays behind in the global list and type table after the stream is closed, and
// loaded() reads it from there. The callers hold a StorageRun across both calls.
void load(const std::string& text) {
    InStream* in = in_open_memory(text.data(), text.size(), true);
    load_file_def(in);
    in_close(in);
}

using Records = std::vector<std::string>;

struct LoadCase {
    const char* why;
    const char* text;
    // In the form loaded() gives, in list order.
    Records records;
    // Also decides the exit status expected: 2 with the message, 0 without it.
    bool unknown_message;
};

// In the fourth case the attempt that starts at 5 uses up 2000 where its name should stand, so no
// record 2000 comes of it and "2001 G" is the first pair that loads.
const LoadCase load_cases[] = {
    {"each row reads its own tokens; records share lines and span them",
     "2020 R -1 2000 R\n31 NAME\n,\n0 0 N 2041 G 1 5 2001 R",
     {"2020 R [-1]", "2000 R", "31 NAME [,] 0 0 [N]", "2041 G [1] [5]", "2001 R"},
     false},
    {"a 12-character name leaves its last 2 characters as the next token",
     "31 ABCDEFGHIJXY 0 0 N",
     {"31 ABCDEFGHIJ [XY] 0 0 [N]"},
     false},
    {"text that is no code-and-name pair is passed over one token at a time",
     "junk words 2000 G",
     {"2000 G"},
     false},
    {"a number where the name should be: the attempt is an unknown record",
     "5 2000 G 2001 G",
     {"2001 G"},
     true},
    {"a negative code is stored with its sign and read by its absolute value",
     "-31 A EOL 3 1 D -2000 G",
     {"-31 A [EOL] 3 1 [D]", "-2000 G"},
     false},
    {"the code 2090 with another name reads only its two tokens",
     "2090 OTHER 2000 G",
     {"2000 G"},
     false},
    {"an unknown code after a valid record leaves it and its links alone",
     "2000 A 77 X 2001 A",
     {"2000 A", "2001 A"},
     true},
    {"the end of the stream inside a record adds it with what was read",
     "2000 G 31 F EOL 5",
     {"2000 G", "31 F [EOL] 5 0 []"},
     false},
    {"tabs, carriage returns and blank lines separate tokens like blanks",
     "\t2080\r\n\r\nU\tEND\r\n",
     {"2080 U [END]"},
     false},
    {"every field type reads the field tokens, a binary form and BSTR as well",
     "110 A , 1 2 N 131 B ; 3 4 D -121 C NONE 4 0 N 30 D EOL 0 0 N",
     {"110 A [,] 1 2 [N]", "131 B [;] 3 4 [D]", "-121 C [NONE] 4 0 [N]", "30 D [EOL] 0 0 [N]"},
     false},
    {"a code between the binary forms is no field type", "115 X 2000 G", {"2000 G"}, true},
    {"an empty definition gives an empty list", "", {}, false},
};

// A record of an unknown code is dropped with its message, and the run, having done less
// than its definition asks, ends with status 2.
TEST(Loader, TokenRulesAndRecordRows) {
    for (const LoadCase& c : load_cases) {
        StorageRun run;
        // The mark behind the exit status outlives a case, so it is cleared here. Otherwise one
        // unknown record would give status 2 to the cases after it.
        reset_incomplete();
        load(c.text);
        EXPECT_EQ(loaded(), c.records) << c.why;
        bool message =
            run.output().find("\n*** ERROR - unknown file def. record") != std::string::npos;
        EXPECT_EQ(message, c.unknown_message) << c.why;
        EXPECT_EQ(run_exit_status(), c.unknown_message ? 2 : 0) << c.why;
    }
    // The last case may have left the mark set, and later tests in the same process must not
    // inherit it.
    reset_incomplete();
}

TEST(Loader, EveryLoadStartsAnEmptyList) {
    StorageRun run;
    load("2000 A 2001 A");
    // Without a list that is known to be filled, the check for an empty one after the next load
    // would prove nothing.
    ASSERT_NE(fdef_head, 0u);
    load("   \n");
    EXPECT_EQ(fdef_head, 0u);
    load("2000 B");
    EXPECT_EQ(loaded(), Records{"2000 B"});
}

TEST(Loader, FtypeBlockFillsTheTypeTable) {
    StorageRun run;
    load("2090 FTYPE 20 INTEGER 31 TEXT 2091 END 2000 G");
    EXPECT_EQ(loaded(), Records{"2000 G"}); // the block adds no record
    EXPECT_EQ(ftype_count, 2);
    int16_t code = 0;
    EXPECT_TRUE(ftype_code_of("TEXT", &code));
    EXPECT_EQ(code, 31);
    // A value that no entry has, to show that a failed lookup leaves the caller's variable
    // untouched.
    code = 7;
    EXPECT_FALSE(ftype_code_of("END", &code));
    EXPECT_EQ(code, 7);
    // Names match as a whole and with their case: neither the start of TEXT nor its lower-case
    // form is found.
    EXPECT_FALSE(ftype_code_of("TEX", &code));
    EXPECT_FALSE(ftype_code_of("text", &code));

    // A definition without the block keeps the table; a new block replaces it.
    load("2000 G");
    EXPECT_TRUE(ftype_code_of("INTEGER", &code));
    EXPECT_EQ(code, 20);
    load("2090 FTYPE 10 REAL 2091 END");
    EXPECT_EQ(ftype_count, 1);
    EXPECT_FALSE(ftype_code_of("INTEGER", &code));
    EXPECT_TRUE(ftype_code_of("REAL", &code));
    EXPECT_EQ(code, 10);
}

TEST(Loader, FtypeBlockOfTwentyEntriesWithoutItsEnd) {
    StorageRun run;
    std::string text = "2090 FTYPE";
    // Entry i has the code i + 1 and the name T followed by i, so the last one, T19, has the code
    // 20. The block is complete after twenty entries, before its end entry is reached.
    for (int i = 0; i < 20; ++i)
        text.append(" ").append(std::to_string(i + 1)).append(" T").append(std::to_string(i));
    text += " 2091 END 2000 G";
    load(text);
    EXPECT_EQ(ftype_count, 20);
    int16_t code = 0;
    EXPECT_TRUE(ftype_code_of("T19", &code));
    EXPECT_EQ(code, 20);
    // The late end entry is read as a record.
    EXPECT_NE(run.output().find("\n*** ERROR - unknown file def. record"), std::string::npos);
    EXPECT_EQ(loaded(), Records{"2000 G"});

    // Called directly, the table loader starts at the first entry, behind the words 2090 FTYPE. It
    // returns false when the data end before the end entry.
    InStream* in = in_open_memory("1 A", 3, true);
    EXPECT_FALSE(load_ftype_table(in));
    in_close(in);
    in = in_open_memory("1 A 2091 END", 12, true);
    // With the end entry present the result is true, and the count of 1 shows that the entry of
    // the call before was replaced and not added to.
    EXPECT_TRUE(load_ftype_table(in));
    EXPECT_EQ(ftype_count, 1);
    in_close(in);
}

TEST(Loader, RecordsSurvivePaging) {
    // A small arena: the records of a long definition are paged out and back.
    StorageRun run(arena_for_pages(3));
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "31 F" + std::to_string(i) + " , 0 0 N\n";
    load(text);
    Records r = loaded();
    ASSERT_EQ(r.size(), 3000u);
    EXPECT_EQ(r[0], "31 F0 [,] 0 0 [N]");
    EXPECT_EQ(r[2999], "31 F2999 [,] 0 0 [N]");
    // Proves that pages really were written out. With an arena large enough for the whole list,
    // the checks above would pass without testing paging.
    EXPECT_GT(vm_swap_writes(), 0u);
}

} // namespace
