// The item cursor: which link a walk leaves a block by, and crossing links both ways up to
// the null links at the ends of a chain.

#include <gtest/gtest.h>

#include "storage/cursor.h"
#include "storage/is.h"
#include "storage_fixture.h"
#include "storage_run.h"

namespace {

// Two blocks: FILL 0 to 369 in the first, FILL 370 and 371 in the second.
is_slot two_blocks() {
    is_slot s{0, 0, 0};
    add_fill(&s, IS_LAST_DATA + 2);
    return s;
}

int16_t value_at(const is_cursor& c) {
    return val_i16(is_cursor_item(c).value);
}

TEST(IsCursor, ALinkIsAnExitOnlyInItsDirection) {
    StorageRun run;
    is_slot s = two_blocks();
    struct Case {
        int index;
        int dir;
        bool exit;
    } cases[] = {
        {IS_FORWARD_LINK, +1, true},
        {IS_FORWARD_LINK, -1, false}, // the way in, going back
        {0, -1, true},
        {0, +1, false}, // the way in, going on
        {1, +1, false},
        {IS_LAST_DATA, +1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_cursor_at_exit(is_cursor_of_place(s.first, c.index), c.dir), c.exit)
            << c.index << " " << c.dir;
}

TEST(IsCursor, CrossesLinksBothWays) {
    StorageRun run;
    is_slot s = two_blocks();
    const vm_handle second = s.current;

    is_cursor c = is_cursor_of_place(s.first, IS_FORWARD_LINK);
    ASSERT_TRUE(is_cursor_follow(&c, +1));
    EXPECT_EQ(c.block, second);
    EXPECT_EQ(c.index, 0) << "following: onto the facing back link";
    c = is_cursor_of_place(s.first, IS_FORWARD_LINK);
    ASSERT_TRUE(is_cursor_pass(&c, +1));
    EXPECT_EQ(c.block, second);
    EXPECT_EQ(c.index, 1) << "passing: onto the first data item";
    EXPECT_EQ(value_at(c), IS_LAST_DATA);

    c = is_cursor_of_place(second, 0);
    ASSERT_TRUE(is_cursor_follow(&c, -1));
    EXPECT_EQ(c.block, s.first);
    EXPECT_EQ(c.index, IS_FORWARD_LINK);
    c = is_cursor_of_place(second, 0);
    ASSERT_TRUE(is_cursor_pass(&c, -1));
    EXPECT_EQ(c.block, s.first);
    EXPECT_EQ(c.index, IS_LAST_DATA);
    EXPECT_EQ(value_at(c), IS_LAST_DATA - 1);
}

TEST(IsCursor, StopsAtTheEndsOfTheChain) {
    StorageRun run;
    is_slot s = two_blocks();
    const struct {
        vm_handle block;
        int index;
        int dir;
    } ends[] = {{s.first, 0, -1}, {s.current, IS_FORWARD_LINK, +1}};
    for (const auto& e : ends) {
        is_cursor c = is_cursor_of_place(e.block, e.index);
        EXPECT_FALSE(is_cursor_pass(&c, e.dir)) << e.dir;
        EXPECT_FALSE(is_cursor_follow(&c, e.dir)) << e.dir;
        EXPECT_EQ(c.block, e.block) << "the cursor is not moved";
        EXPECT_EQ(c.index, e.index);
    }
}

} // namespace
