/*
 * Checks the log-in logic by plain calls and compared results: matching saved names, moving and
 * closing the suggestion list, routing field commands, working out and wording an expiry date, and
 * reading the log-in settings. The list tests are sequences in which each step starts from the
 * state the one before left, so their lines cannot be reordered. The expiry texts depend on the
 * process-wide time zone, which ZoneGuard swaps for a scope. The settings test works on a
 * temporary store of its own.
 */
#include "LoginTestSupport.h"

#include "Tarnwick/Login/AccountExpiry.h"
#include "Tarnwick/Login/LoginDefaults.h"
#include "Tarnwick/Login/SavedAccountSuggestions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace std::chrono;
using namespace logintest;

namespace {

// "AN" is found at the start of "Ann" and inside "Joanna"; the answer keeps the saved order, and
// an empty query matches every name.
TEST(SavedAccountSuggestions, MatchAnywhereIgnoringCaseInTheGivenOrder) {
    const std::vector<std::string> saved{"Ann", "Joanna", "Bob", "ÉLODIE"};
    EXPECT_EQ(savedAccountSuggestions(saved, "AN"), (std::vector<std::string>{"Ann", "Joanna"}));
    EXPECT_EQ(savedAccountSuggestions(saved, ""), saved);
    // Needs case folding beyond ASCII: É and é differ in their UTF-8 bytes.
    EXPECT_EQ(savedAccountSuggestions(saved, "élo"), std::vector<std::string>{"ÉLODIE"});
    EXPECT_TRUE(savedAccountSuggestions(saved, "zz").empty());
}

// The highlight is an optional row, and a move answers whether it changed. From none, three steps
// down reach row 2 of three and a fourth answers false; from there two steps up reach row 0, and a
// third clears the highlight, which still counts as a change.
TEST(SavedAccountSuggestionList, ArrowsAndPointerMoveOneHighlight) {
    SavedAccountSuggestionList popup;
    EXPECT_FALSE(popup.moveSelectionUp());
    ASSERT_TRUE(popup.update({"Ann", "Bob", "Cy"}, false));
    EXPECT_TRUE(popup.moveSelectionDown());
    EXPECT_EQ(popup.selectedSuggestion(), "Ann");
    popup.moveSelectionDown();
    popup.moveSelectionDown();
    EXPECT_FALSE(popup.moveSelectionDown());  // the last row stays
    EXPECT_EQ(popup.selectedIndex(), 2u);
    popup.moveSelectionUp();
    popup.moveSelectionUp();
    EXPECT_TRUE(popup.moveSelectionUp());  // up from the first row clears
    EXPECT_EQ(popup.selectedIndex(), std::nullopt);

    EXPECT_TRUE(popup.mouseEntered(1));
    EXPECT_FALSE(popup.mouseExited(0));  // leaving another row keeps the highlight
    EXPECT_EQ(popup.selectedSuggestion(), "Bob");
    EXPECT_TRUE(popup.mouseExited(1));
    // With three rows, index 7 names no row and is refused.
    EXPECT_FALSE(popup.mouseEntered(7));

    // Rows are 41 high, so row 2 starts at 2 * 41 = 82 and three rows take 123.
    EXPECT_EQ(popup.rowFrame(2, 180), (SuggestionRowFrame{0, 82, 180, 41}));
    EXPECT_EQ(popup.contentHeight(), 123);
}

TEST(SavedAccountSuggestionList, AnExplicitCloseHoldsUntilForcedOrRefocused) {
    SavedAccountSuggestionList popup;
    popup.update({"Ann"}, false);
    popup.mouseEntered(0);
    popup.cancel(true);  // Escape
    EXPECT_FALSE(popup.shown());
    EXPECT_EQ(popup.selectedSuggestion(), "Ann");  // a row click's choice survives the close
    // While the explicit close holds, an unforced update is refused whole: the old suggestions
    // stay, not just the hidden state.
    EXPECT_FALSE(popup.update({"Ann", "Bob"}, false));
    EXPECT_EQ(popup.suggestions(), std::vector<std::string>{"Ann"});
    EXPECT_TRUE(popup.update({"Ann", "Bob"}, true));  // complete
    // Unlike cancel(true), this leaves no hold, so the unforced update after it is accepted.
    popup.cancel(false);                              // a click elsewhere
    EXPECT_TRUE(popup.update({}, false));             // no match: shown with zero height
    EXPECT_EQ(popup.contentHeight(), 0);
    popup.cancel(true);
    popup.clearCancelledExplicitly();
    EXPECT_TRUE(popup.update({"Bob"}, false));
}

TEST(SavedAccountCommands, RouteAsTheFieldsExpect) {
    using C = SavedAccountCommand;
    using A = SavedAccountCommandAction;
    EXPECT_EQ(fieldEditorCommandAction(C::moveUp), A::moveSelectionUp);
    EXPECT_EQ(fieldEditorCommandAction(C::moveDown), A::moveSelectionDown);
    EXPECT_EQ(fieldEditorCommandAction(C::insertBacktab), A::askDelegate);
    EXPECT_EQ(fieldEditorCommandAction(C::other), A::passOn);
    // The flag decides what the same command does: complete closes the list when it is true and
    // forces suggestions when it is false.
    EXPECT_EQ(fieldCommandAction(C::cancelOperation, true), A::cancelExplicitly);
    EXPECT_EQ(fieldCommandAction(C::cancelOperation, false), A::passOn);
    EXPECT_EQ(fieldCommandAction(C::complete, true), A::cancelExplicitly);
    EXPECT_EQ(fieldCommandAction(C::complete, false), A::forceSuggestions);

    using W = SavedAccountWidgetColour;
    // Either of the first two flags being false gives no colour, whatever the others say. After
    // that the fourth flag gives the accent even when the third and fifth are set, as the last
    // case shows.
    EXPECT_EQ(savedAccountWidgetColour(true, false, true, true, true), W::none);  // nothing saved
    EXPECT_EQ(savedAccountWidgetColour(false, true, false, false, false), W::none);
    EXPECT_EQ(savedAccountWidgetColour(true, true, false, false, false), W::controlText);
    EXPECT_EQ(savedAccountWidgetColour(true, true, false, true, false), W::accent);
    EXPECT_EQ(savedAccountWidgetColour(true, true, true, false, true), W::darkenedAccent);
    EXPECT_EQ(savedAccountWidgetColour(true, true, true, true, true), W::accent);
}

// ---- expiry ----

TEST(AccountExpiryDate, CountsFromTheFirstDayWithCarries) {
    struct Case {
        std::int64_t y, m, d;
        year_month_day expected;
    };
    // Month and day are counted as steps from 1 January, not checked as calendar fields. Month 0
    // is one step back, into December; day 400 of 2023 is 399 days on, past the year's 365, and
    // lands on 4 February 2024. A step that fails also drops the steps after it: with the year out
    // of range, month 5 and day 10 are not applied.
    const Case cases[] = {
        {2024, 5, 10, 2024y / May / 10},
        {2024, 0, 10, 2023y / December / 10},
        {2024, 3, 0, 2024y / February / 29},
        {2024, 14, 1, 2025y / February / 1},
        {2023, 1, 400, 2024y / February / 4},
        {1, 1, 1, 1y / January / 1},
        {INT64_MAX, 5, 10, 1y / January / 1},        // the year step fails: the start
        {2024, INT64_MIN, 10, 2024y / January / 1},  // the month step fails: the year's result
        {2024, 5, INT64_MAX, 2024y / May / 1},       // the day step fails: the month's result
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accountExpiryDate(c.y, c.m, c.d), c.expected) << c.y << "/" << c.m << "/" << c.d;
    }
}

// Sets TZ for the length of a scope and puts it back. The environment belongs to the whole
// process, so no other thread may be reading the local time or the environment meanwhile.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, which is not the same as set to an empty string; the
    // destructor then unsets it.
    std::optional<std::string> saved_;
};

// The player's own day, west and east of UTC: the day shown is the day sent, and the whole day
// still counts as paid in the player's zone.
TEST(AccountExpirationText, ShowsTheSentDayInEveryZone) {
    const auto expires = accountExpiryDate(2024, 5, 10);
    for (const char* zone : {"America/Los_Angeles", "Pacific/Honolulu", "UTC", "Asia/Tokyo", "Pacific/Auckland"}) {
        ZoneGuard guard(zone);
        // 2024-05-10 23:30 local, found by mktime in the zone under test.
        std::tm lateOnTheDay{};
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 mean May 2024; tm_isdst = -1
        // leaves it to mktime to find whether summer time applies.
        lateOnTheDay.tm_year = 124, lateOnTheDay.tm_mon = 4, lateOnTheDay.tm_mday = 10;
        lateOnTheDay.tm_hour = 23, lateOnTheDay.tm_min = 30, lateOnTheDay.tm_isdst = -1;
        const auto late = system_clock::from_time_t(std::mktime(&lateOnTheDay));
        EXPECT_EQ(accountExpirationText(expires, late, "en_GB"), "Patron through 10/05/24") << zone;
        // One hour on is 00:30 on 11 May in that zone, so the text is marked expired while the day
        // shown stays the 10th.
        EXPECT_EQ(accountExpirationText(expires, late + hours(1), "en_GB"), "Patron through 10/05/24 (expired)")
            << zone;
    }
}

TEST(AccountExpirationText, FollowsTheLocaleOrder) {
    // Fixes the zone so that the result does not depend on the machine's own.
    ZoneGuard guard("UTC");
    const auto expires = accountExpiryDate(2024, 5, 10);
    const auto before = sys_days{2024y / May / 1};
    EXPECT_EQ(accountExpirationText(expires, before, "en_US"), "Patron through 05/10/24");
    EXPECT_EQ(accountExpirationText(expires, before, "de_DE"), "Patron through 10.05.24");
}

// ---- settings ----

TEST(LoginDefaults, DemoAccountAndPurchaseHostAreSettings) {
    TemporaryDefaults defaults;
    registerLoginDefaults(defaults.store());
    EXPECT_EQ(defaults.store().stringForKey("DemoAccountName"), "demo");
    EXPECT_EQ(defaults.store().stringForKey("DemoAccountPassword"), "demo");
    EXPECT_EQ(accountPurchaseUrl(defaults.store()), "https://www.tarnwick.net/portal/buy-an-account");

    // Setting the name alone leaves the password at its registered value.
    defaults.store().set("DemoAccountName", "guest");
    defaults.store().set("AccountPurchaseHost", "shop.example.org:8443");
    EXPECT_EQ(demoAccount(defaults.store()).name, "guest");
    EXPECT_EQ(demoAccount(defaults.store()).password, "demo");
    EXPECT_EQ(accountPurchaseUrl(defaults.store()), "https://shop.example.org:8443/portal/buy-an-account");
    // Only a host with an optional port is accepted. In the first value the question mark would
    // turn the fixed path into a query. Each refused value falls back to the default host, not to
    // the valid one set before the loop.
    for (const char* bad : {"evil.example/phish?", "javascript:alert(1)", "host:0", ".", "a b"}) {
        defaults.store().set("AccountPurchaseHost", bad);
        EXPECT_EQ(accountPurchaseUrl(defaults.store()), "https://www.tarnwick.net/portal/buy-an-account") << bad;
    }
}

}  // namespace
