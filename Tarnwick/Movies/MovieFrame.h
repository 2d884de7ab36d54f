#pragma once
// MovieFrame: what reading one frame of a movie gives.

#include "TWProtocolLib/TextSegment.h"
#include "TWProtocolLib/UdpFrame.h"
#include "Tarnwick/Movies/MovieError.h"
#include "Tarnwick/Movies/MovieGameStateSnapshot.h"
#include "Tarnwick/Movies/MovieMobileDefinition.h"

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

struct MovieFrame {
    struct mobileList {
        std::uint32_t frameIndex = 0;
        std::vector<MovieMobileDefinition> mobiles;
    };
    struct gameState {
        std::uint32_t frameIndex = 0;
        MovieGameStateSnapshot state;
    };
    struct visibleImages {
        std::uint32_t frameIndex = 0;
        std::vector<StaticImage> images;
    };
    struct gameFrame {
        std::uint32_t frameIndex = 0;
        UdpFrame udpPacket;
        std::vector<TextSegment> reliableStream;  // the text segments this datagram completed
        double progress = 0;                      // frame number / frame count (0 when the count is 0)
    };
    // What reading the frame threw, as it was thrown: a MovieError, the data reader's
    // RXDataReaderError when the bytes ran out, ...
    struct error {
        std::exception_ptr error;
        std::string description;  // its printed form
        [[noreturn]] void rethrow() const { std::rethrow_exception(error); }
    };
    std::variant<mobileList, gameState, visibleImages, gameFrame, error> value;

    template <class C> bool is() const noexcept { return std::holds_alternative<C>(value); }
    template <class C> const C* getIf() const noexcept { return std::get_if<C>(&value); }
};
