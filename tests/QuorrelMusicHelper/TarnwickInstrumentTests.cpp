/*
 * Checks rows of the instrument table, including the fallback for unknown ids, and the exact text
 * describe() gives for music errors.
 */
#include "HelperProtocols/TarnwickInstrument.h"
#include "QuorrelMusicHelper/TWMusicError.h"

#include <gtest/gtest.h>

TEST(TarnwickInstrument, TableRowsAndFallback) {
    auto lyra = TarnwickInstrument::instrument(0);
    EXPECT_EQ(lyra.name, "Lucky Lyra");
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(lyra.setup, (InstrumentSetup{6, 46, false, 12}));
    EXPECT_EQ(TarnwickInstrument::instrument(22).name, "Glass Jug");
    EXPECT_EQ(TarnwickInstrument::instrument(16).name, "Viol\xC3\xA8ne");
    // -1 and 23 lie just outside the rows 0 and 22 read above. The low 32 bits of INT64_MIN are
    // zero, so narrowing the id would wrongly find row 0.
    for (std::int64_t id : {std::int64_t{-1}, std::int64_t{23}, std::int64_t{1000}, INT64_MIN}) {
        auto row = TarnwickInstrument::instrument(id);
        // The fallback row carries its own id, 13, not the one asked for.
        EXPECT_EQ(row.id, 13);
        EXPECT_EQ(row.name, "Bagpipe");
        EXPECT_EQ(row.setup, (InstrumentSetup{3, 109, true, 1}));
    }
}

TEST(MusicErrors, TextForms) {
    EXPECT_EQ(describe(TWMusicError(TWMusicError::missing{"number", "x"})), "missing(want: \"number\", found: \"x\")");
    EXPECT_EQ(describe(TWMusicError(TWMusicError::general{"Polyphony overflow (12)"})),
              "general(\"Polyphony overflow (12)\")");
    EXPECT_EQ(describe(TWMusicError(TWMusicError::unexpected{"]"})), "unexpected(got: \"]\")");
    EXPECT_EQ(describe(TWMusicError(TWMusicError::implementation{"m"})), "implementation(message: \"m\")");
    EXPECT_EQ(describe(BardError(BardError::infrastructure{"no"})), "infrastructure(message: \"no\")");
    // Quotes, backslashes and control characters stay readable on one line.
    EXPECT_EQ(describe(TWMusicError(TWMusicError::unexpected{"\""})), "unexpected(got: \"\\\"\")");
    EXPECT_EQ(describe(TWMusicError(TWMusicError::general{"a\\b\nc\x01"})), "general(\"a\\\\b\\nc\\u{1}\")");
}
