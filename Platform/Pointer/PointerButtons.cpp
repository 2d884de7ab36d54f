#include "Platform/Pointer/PointerButtons.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

std::optional<bool> primaryPointerButtonDown(xcb_connection_t* connection) {
    if (!connection || xcb_connection_has_error(connection)) return std::nullopt;
    // The buttons belong to the one pointer, whichever screen it is on: any root answers.
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (screens.rem == 0) return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    const std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screens.data->root), &error), &std::free);
    std::free(error);
    if (!reply) return std::nullopt;
    return (reply->mask & XCB_BUTTON_MASK_1) != 0;
}
