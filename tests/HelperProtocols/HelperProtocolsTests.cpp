// Each helper request and reply goes through its encoding and comes back the same, and what a
// peer could send instead is refused.
#include "HelperProtocols/MusicHelperProtocol.h"
#include "HelperProtocols/SoundFileBookmark.h"
#include "HelperProtocols/SoundHelperProtocol.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <variant>

namespace {

// Through the wire format too, so that what one side encodes is what the other decodes.
template <class T> T roundTrip(const T& value) {
    // The kind and the two numbers only fill the message out. What comes back is built from the
    // decoded arguments alone.
    const ServiceMessage call{ServiceMessage::Kind::call, 1, 0, value.encode()};
    const auto frame = ServiceCodec::encode(call);
    // decodeBody takes a frame without its header, so the first frameHeaderSize bytes are skipped.
    // The span only points into frame, which therefore has to stay alive through the call.
    const auto decoded = ServiceCodec::decodeBody(std::span(frame).subspan(ServiceCodec::frameHeaderSize));
    return T::decode(ServiceArguments(decoded.arguments));
}

// Every fraction used here (0.5, 0.25, 0.75, 2.5) is exact in binary, so plain equality is enough
// and no tolerance is needed.
TEST(HelperProtocols, EveryRequestAndReplyComesBackAsItWent) {
    using Sound = SoundHelperProtocol;
    using Music = MusicHelperProtocol;
    const Sound::LoadWithFileBookmark load{{1, 2, 3}, 0.5f, true};
    EXPECT_EQ(roundTrip(load), load);
    EXPECT_EQ(roundTrip(Sound::SetEnabled{true}), Sound::SetEnabled{true});
    EXPECT_EQ(roundTrip(Sound::SetVolume{0.25f}), Sound::SetVolume{0.25f});
    // A negative session id shows that the sign survives, and 0 and 65535 are the two ends of the
    // 16-bit range of sound ids.
    const Sound::PlayWithSessionId play{-7, {0, 1, 65535}};
    EXPECT_EQ(roundTrip(play), play);
    EXPECT_EQ(roundTrip(Sound::EndSessionWithSessionId{9}), Sound::EndSessionWithSessionId{9});

    // The expected value stands in its own parentheses because the macro splits its arguments at
    // commas, and braces do not hide a comma from it. The values with a single field above need
    // none.
    EXPECT_EQ(roundTrip(Music::LoadWithVolume{0.75f, false}), (Music::LoadWithVolume{0.75f, false}));
    EXPECT_EQ(roundTrip(Music::StopWithSessionId{3, "Ann"}), (Music::StopWithSessionId{3, "Ann"}));
    EXPECT_EQ(roundTrip(Music::StopReply{true}), Music::StopReply{true});
    // The text ends in the two UTF-8 bytes of one accented letter, so text beyond ASCII has to
    // pass unchanged as well.
    const Music::PlayWithSessionId song{-1, "Ann", {"Ann", "Bob"}, 13, 120, 100, true, "[ceg] p2 \xC3\xA9"};
    EXPECT_EQ(roundTrip(song), song);
    EXPECT_EQ(roundTrip(Music::PlayReply{2.5, {"One.", "Two."}}), (Music::PlayReply{2.5, {"One.", "Two."}}));
    // A reply without a length has to come back without one, not as a length of 0, and the empty
    // list as an empty list.
    EXPECT_EQ(roundTrip(Music::PlayReply{std::nullopt, {}}), (Music::PlayReply{std::nullopt, {}}));
}

TEST(HelperProtocols, ArgumentsOfTheWrongCountOrKindAreRefused) {
    using Sound = SoundHelperProtocol;
    using Music = MusicHelperProtocol;
    // Each row pairs a decoder with arguments it must refuse. The lambdas drop the decoded value,
    // which gives decoders of different result types one common signature.
    const struct {
        const char* name;
        std::function<void(const ServiceArguments&)> decode;
        ServiceList arguments;
    } cases[] = {
        {"load missing enabled", [](auto& a) { Sound::LoadWithFileBookmark::decode(a); }, {ServiceData{}, 1.0f}},
        {"volume as text", [](auto& a) { Sound::SetVolume::decode(a); }, {std::string("loud")}},
        {"ids not numbers", [](auto& a) { Sound::PlayWithSessionId::decode(a); },
         {std::int64_t{1}, ServiceList{std::string("x")}}},
        {"crash with an argument", [](auto& a) { Sound::Crash::decode(a); }, {true}},
        {"stop without who", [](auto& a) { Music::StopWithSessionId::decode(a); }, {std::int64_t{1}}},
        {"play with a number for a name", [](auto& a) { Music::PlayWithSessionId::decode(a); },
         {std::int64_t{1}, std::int64_t{2}, ServiceList{}, std::int64_t{0}, std::int64_t{120}, std::int64_t{100},
          false, std::string("c")}},
        {"reply length as text", [](auto& a) { Music::PlayReply::decode(a); },
         {std::string("long"), ServiceList{}}},
    };
    for (const auto& c : cases) {
        // Built outside the macro, so that the expected error can only come from the decoder
        // itself.
        ServiceArguments arguments(c.arguments);
        EXPECT_THROW(c.decode(arguments), ServiceCodecError) << c.name;
    }
    // Sound ids outside 16 bits are skipped, the others kept in order.
    const ServiceList ids{std::int64_t{1}, ServiceList{std::int64_t{-1}, std::int64_t{70000}, std::int64_t{5}}};
    // Of the three ids, -1 lies below 0 and 70000 above 65535, so only 5 is left. Unlike the rows
    // above, this is no error.
    EXPECT_EQ(Sound::PlayWithSessionId::decode(ServiceArguments(ids)).ids, std::vector<std::uint16_t>{5});
}

// The helper's side: a call goes, decoded, to the handler of the request its number names; a
// number no request has and arguments that do not decode are refused before any handler runs.
TEST(HelperProtocols, ServeHandsEachCallToTheHandlerOfItsRequest) {
    using Music = MusicHelperProtocol;
    using Served = std::optional<std::variant<Music::LoadWithVolume, Music::SetEnabled, Music::SetVolume,
                                              Music::StopWithSessionId, Music::PlayWithSessionId,
                                              Music::EndSessionWithSessionId, Music::PriorityHackWithFinished>>;
    // Empty means that no handler has run; otherwise it holds the request the last handler was
    // given.
    Served served;
    const auto serve = [&](std::uint16_t method, const ServiceList& values) {
        // Cleared before each call, or the request of an earlier call could pass for the result of
        // this one.
        served.reset();
        const auto keep = [&](const auto& request) { served = request; };
        // Some handlers take a ServiceReply next to the request and others the request alone. The
        // replies are ignored here, as only the choice of handler and the decoded request are
        // checked.
        HelperRequest::serve<Music::Requests>(
            method, ServiceArguments(values), ServiceReply(),
            [&](const Music::LoadWithVolume& r, ServiceReply) { keep(r); },
            [&](const Music::SetEnabled& r) { keep(r); }, [&](const Music::SetVolume& r) { keep(r); },
            [&](const Music::StopWithSessionId& r, ServiceReply) { keep(r); },
            [&](const Music::PlayWithSessionId& r, ServiceReply) { keep(r); },
            [&](const Music::EndSessionWithSessionId& r) { keep(r); },
            [&](const Music::PriorityHackWithFinished& r, ServiceReply) { keep(r); });
    };
    const auto servedAsSent = [&](const auto& request) {
        // The parameter's type is a const reference, so decay_t strips it down to the request type
        // that methodNumber is asked about.
        serve(HelperRequest::methodNumber<std::decay_t<decltype(request)>>(), request.encode());
        // Two variants are equal only if they hold the same alternative with the same value, so a
        // request that reaches the wrong handler fails here too.
        return served == Served(request);
    };
    EXPECT_TRUE(servedAsSent(Music::LoadWithVolume{0.75f, true}));
    EXPECT_TRUE(servedAsSent(Music::SetEnabled{true}));
    EXPECT_TRUE(servedAsSent(Music::SetVolume{0.25f}));
    EXPECT_TRUE(servedAsSent(Music::StopWithSessionId{3, "Ann"}));
    EXPECT_TRUE(servedAsSent(Music::PlayWithSessionId{-1, "Ann", {"Ann", "Bob"}, 13, 90, 80, true, "[ceg]"}));
    EXPECT_TRUE(servedAsSent(Music::EndSessionWithSessionId{9}));
    EXPECT_TRUE(servedAsSent(Music::PriorityHackWithFinished{}));

    // Caught by hand because the message is checked as well as the type. The ADD_FAILURE line is
    // reached only if nothing was thrown.
    try {
        serve(99, {});
        ADD_FAILURE() << "an unknown method was served";
    } catch (const ServiceCodecError& error) {
        EXPECT_STREQ(error.what(), "unknown method 99");
    }
    EXPECT_THROW(serve(HelperRequest::methodNumber<Music::SetVolume>(), {std::string("loud")}), ServiceCodecError);
    // serve cleared the variable before it threw, so finding it empty shows that the handler never
    // saw the bad arguments.
    EXPECT_FALSE(served);
}

TEST(HelperProtocols, ABookmarkResolvesToItsFileAndJunkToNothing) {
    TempFolder folder;
    const auto file = folder.path() / "TW_Sounds.twdata";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before a bookmark is made of it.
    std::ofstream(file) << "x";
    const auto bookmark = SoundFileBookmark::make(file);
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(SoundFileBookmark::resolve(*bookmark), file);
    // A bookmark is made only for a file given by its absolute path: a folder gives none, and
    // neither does a relative path.
    EXPECT_FALSE(SoundFileBookmark::make(folder.path()));
    EXPECT_FALSE(SoundFileBookmark::make("relative/file"));
    // A record of the file, nested far too deep where nothing is looked at.
    const std::string deep =
        R"({"path":")" + file.string() + R"(","more":)" + std::string(60000, '[') + std::string(60000, ']') + "}";
    // The deep record names the real file, so its nesting of 60000 brackets is what has to get it
    // refused. The failure text is cut to 60 characters because that record is over 120000 long.
    for (std::string junk :
         {std::string(), std::string("[]"), std::string("{\"path\":7}"), std::string("{\"path\":\"relative\"}"),
          std::string("{\"path\":\"/nonexistent/x\"}"), deep})
        EXPECT_FALSE(SoundFileBookmark::resolve(std::vector<std::uint8_t>(junk.begin(), junk.end())))
            << junk.substr(0, 60);
    // The same bookmark resolved above. It must stop doing so once the file is gone, so a resolve
    // has to look at the disk and not only at the record.
    std::filesystem::remove(file);
    EXPECT_FALSE(SoundFileBookmark::resolve(*bookmark));
}

}  // namespace
