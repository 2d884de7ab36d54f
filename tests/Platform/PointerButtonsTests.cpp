// The pointer's buttons asked of the X server, where no server can answer: no answer, never
// "up" (the play field would end a walk whose button is held).

#include "Platform/Pointer/PointerButtons.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace {

TEST(PointerButtonsTest, AConnectionThatCannotAnswerGivesNoAnswer) {
    EXPECT_EQ(primaryPointerButtonDown(nullptr), std::nullopt);
    xcb_connection_t* broken = xcb_connect("no display here", nullptr);  // a name that does not parse
    ASSERT_TRUE(xcb_connection_has_error(broken));
    EXPECT_EQ(primaryPointerButtonDown(broken), std::nullopt);
    xcb_disconnect(broken);
}

}  // namespace
