/*
 * Runs the client's account requests (checking an account, creating and deleting a character,
 * changing a password) against a loopback server and compares what the handlers were told with
 * what the server recorded. Tests start a request through the fixture's connection factory, then
 * turn the main loop until a handler has noted an answer. The server normally judges requests by
 * its own small set of accounts; where another answer is needed, a request handler, a canned reply
 * or a server mode is installed first. The closing table of password rules needs neither server
 * nor loop.
 */
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Login/AccountExpiry.h"
#include "Tarnwick/Login/AccountCheckDelegate.h"
#include "Tarnwick/Login/AccountOperations.h"
#include "Tarnwick/Login/CharacterCreationDelegate.h"
#include "Tarnwick/Login/DeleteCharacterConnectionDelegate.h"
#include "Tarnwick/Login/LoginDefaults.h"
#include "Tarnwick/Login/PasswordChangeDelegate.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Network/ConnectionErrors.h"
#include "LoginTestSupport.h"
#include "tests/support/DataFileFixtures/TestAssets.h"
#include "tests/support/LoopbackServer/LoopbackServer.h"
#include "tests/support/ProtocolFixtures/TcpReplyBuilder.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<TWAssets> makeAssets() { return datafixtures::makeTestAssets(TWVersion::specific(366, 0)); }

// Ann and Bob have passwords of their own, apart from the account's, so a test can change or check
// one without touching the other. In acct the 4 is the number of paid slots: two are taken, which
// leaves room for exactly the two characters that the creation test adds.
Loopback::Options serverOptions() {
    Loopback::Options options;
    options.characters = {{"Ann", "ann-pass1"}, {"Bob", "bob-pass1"}};
    options.accounts = {{"acct", "Acct-Pass9", 2031, 6, 15, 4, {"Ann", "Bob"}},
                        {"demo", "demo", 2030, 1, 31, 4, {"Demo One", "Demo Two"}}};
    return options;
}

// Members are destroyed in reverse order, so the factory, which holds a plain pointer to
// appSession, goes first, then the session, the server and last the main loop. A new member that
// the others use belongs above them.
class AccountOperationsTest : public ::testing::Test {
protected:
    ScopedManualMainLoop mainLoop;
    Loopback::LoopbackServer server{serverOptions()};
    TWAppSession appSession;
    AccountConnectionFactory factory;

    void SetUp() override {
        appSession.setAssets(makeAssets());
        factory.appSession = &appSession;
        factory.notificationCenter = std::make_shared<NotificationCenter>();
        // The options come from a function, so a test can put its own in place before it starts a
        // request. The server's address is copied into the closure here.
        factory.options = [address = server.address()] {
            TWConnectionOptions options;
            options.serverAddress = address;
            return options;
        };
    }
    // Returns whether the condition came true, so callers assert on it before they read a result;
    // 10 s is the limit handed to the loop. With a condition that is never true, the call only
    // gives late or unwanted events a chance to arrive, and its result is ignored.
    bool run(const std::function<bool()>& done) { return mainLoop.runUntil(done, 10s); }
};

TEST_F(AccountOperationsTest, AccountCheckAnswersOnceAndTheDemoListComesFromTheSettings) {
    std::vector<AccountResponse> answers;
    auto check = AccountCheckDelegate::start(
        "acct", "Acct-Pass9", [&](const AccountResponse& r) { answers.push_back(r); }, factory);
    ASSERT_TRUE(run([&] { return !answers.empty(); }));
    const auto* success = std::get_if<AccountResponse::success>(&answers[0].value);
    ASSERT_TRUE(success);
    EXPECT_EQ(accountSummary(*success), (AccountSummary{4, {"Ann", "Bob"}, 2031y / June / 15}));
    EXPECT_FALSE(check->running());
    ASSERT_TRUE(server.waitForIdentification());
    EXPECT_EQ(server.identifications().at(0).purpose, "AccountCheck");

    logintest::TemporaryDefaults defaults;
    registerLoginDefaults(defaults.store());
    std::vector<AccountResponse> demo;
    // The caller passes no account name or password, only the defaults store; the Demo One and
    // Demo Two that come back show that the registered defaults led to the demo account.
    auto demoCheck =
        requestDemoCharacterList([&](const AccountResponse& r) { demo.push_back(r); }, factory, defaults.store());
    ASSERT_TRUE(run([&] { return !demo.empty(); }));
    ASSERT_TRUE(std::holds_alternative<AccountResponse::success>(demo[0].value));
    EXPECT_EQ(std::get<AccountResponse::success>(demo[0].value).characters,
              (std::vector<std::string>{"Demo One", "Demo Two"}));
    run([] { return false; });  // let late events arrive: none may reach the handlers
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(demo.size(), 1u);
}

// The variant keeps the two kinds of trouble apart: the server's refusal arrives as failure, a
// request that cannot be built as connectionError. Both come through the same handler.
TEST_F(AccountOperationsTest, RefusalsAndUnbuildableRequestsReachTheHandler) {
    std::vector<AccountResponse> answers;
    auto wrong = AccountCheckDelegate::start(
        "acct", "nope", [&](const AccountResponse& r) { answers.push_back(r); }, factory);
    auto unbuildable = AccountCheckDelegate::start(
        "acct\u2603", "Acct-Pass9", [&](const AccountResponse& r) { answers.push_back(r); }, factory);
    ASSERT_TRUE(run([&] { return answers.size() == 2; }));
    std::vector<std::string> texts;
    for (const auto& answer : answers) {
        if (auto* f = std::get_if<AccountResponse::failure>(&answer.value)) texts.push_back("failure:" + f->message);
        if (auto* e = std::get_if<AccountResponse::connectionError>(&answer.value))
            texts.push_back("error:" + e->message);
    }
    // The two requests run side by side and may be answered in either order; sorting puts the
    // "error:" text before the "failure:" one whichever came first.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "error:An error occurred getting information for account 'acct\u2603'.: Names and passwords "
                         "can only use the letters, digits and signs of the Mac OS Roman character set.",
                         "failure:Incorrect password."}));
}

// One delegate serves three attempts in a row, and entries 0, 1 and 2 of the server's authRequests
// belong to them in that order. The password sent for the new character is the account's until a
// transfer password is given; from then on it is the typed one, even for an attempt that names
// none.
TEST_F(AccountOperationsTest, CreationSendsTheAccountPasswordUnlessATransferPasswordWasTyped) {
    std::vector<std::string> events;
    std::optional<AccountSummary> created;
    auto creation = CharacterCreationDelegate::make("acct", "Acct-Pass9",
                                                    {[&](const AccountSummary& s) {
                                                         created = s;
                                                         events.push_back("created");
                                                     },
                                                     [&](const std::string& m) { events.push_back("transfer:" + m); },
                                                     [&](const std::string& m) { events.push_back("failed:" + m); }},
                                                    factory);

    // The first attempt is answered with a demand for a transfer password (the loopback server
    // still records the request as it would have judged it).
    server.setRequestHandler(
        [](const Loopback::TcpRequest& request, const Loopback::Bytes&) -> std::optional<std::vector<Loopback::Bytes>> {
            if (request.kind != TcpPacketType::createCharacter) return std::nullopt;
            return std::vector<Loopback::Bytes>{ProtocolFixtures::TcpReplyBuilder().accountRefusal(
                TcpPacketType::createCharacter, ProtocolFixtures::TcpStatusCode::badTransferPassword,
                "Transfer password?")};
        });
    creation->createCharacter("Cy");
    ASSERT_TRUE(run([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"transfer:Transfer password?"});
    EXPECT_EQ(server.authRequests().at(0).characterPassword, "Acct-Pass9");  // no transfer password typed

    server.setRequestHandler(nullptr);
    creation->createCharacter("Dee", "Xfer-123");
    ASSERT_TRUE(run([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1], "created");
    ASSERT_TRUE(created);
    // Cy is listed although the client was told of a refusal, because the server recorded that
    // first creation as well. With Ann, Bob and Dee that fills the 4 paid slots.
    EXPECT_EQ(created->characters, (std::vector<std::string>{"Ann", "Bob", "Cy", "Dee"}));
    EXPECT_EQ(created->paidSlots, 4);
    EXPECT_EQ(server.authRequests().at(1).characterPassword, "Xfer-123");
    EXPECT_EQ(server.characterPassword("Dee"), "Xfer-123");

    creation->createCharacter("Ann");  // the transfer password typed earlier is kept
    ASSERT_TRUE(run([&] { return events.size() == 3; }));
    EXPECT_EQ(events[2], "failed:That name is already taken.");
    EXPECT_EQ(server.authRequests().at(2).characterPassword, "Xfer-123");
}

// Making the delegate and confirming are separate steps: the request goes out only when
// confirmDeletion is given the name the delegate was made with, and the return value says whether
// the confirmation was accepted.
TEST_F(AccountOperationsTest, DeletionSendsNothingUntilConfirmedAndReportsTheRealOutcome) {
    std::vector<std::string> events;
    std::optional<AccountSummary> after;
    auto deletion = DeleteCharacterConnectionDelegate::make(
        "acct", "Acct-Pass9", "Bob",
        [&](const AccountSummary& s) {
            after = s;
            events.push_back("deleted");
        },
        [&](const std::string& m) { events.push_back("failed:" + m); }, factory);
    run([] { return false; });
    EXPECT_EQ(server.observed().acceptedConnections, 0u);  // made, not confirmed: nothing goes out
    EXPECT_FALSE(deletion->confirmDeletion("Ann"));        // a confirmation for another character
    EXPECT_FALSE(deletion->running());

    // The wrong name before did not use up the confirmation. The right one does, and the single
    // authRequests entry below shows that the repeated call sent nothing.
    EXPECT_TRUE(deletion->confirmDeletion("Bob"));
    EXPECT_FALSE(deletion->confirmDeletion("Bob"));  // once only
    ASSERT_TRUE(run([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"deleted"});
    EXPECT_EQ(after->characters, std::vector<std::string>{"Ann"});
    EXPECT_EQ(server.authRequests().size(), 1u);

    // A new delegate is needed because the first is spent. Bob is gone by now, so the request is
    // refused; no success handler is given, as only the refusal is expected.
    auto again = DeleteCharacterConnectionDelegate::make(
        "acct", "Acct-Pass9", "Bob", nullptr, [&](const std::string& m) { events.push_back("failed:" + m); }, factory);
    again->confirmDeletion("Bob");
    ASSERT_TRUE(run([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1], "failed:That character is not in this account.");
}

TEST_F(AccountOperationsTest, PasswordChangeReportsOneOutcome) {
    std::vector<std::string> events;
    // Builds a handler for either outcome: success hands over an optional string, failure a plain
    // one. The choice is made at compile time because a plain string has no value_or, and "(none)"
    // makes an absent message visible. The prefix is copied into the returned handler, which runs
    // after record has returned.
    auto record = [&](std::string prefix) {
        return [&events, prefix](const auto& value) {
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::optional<std::string>>)
                events.push_back(prefix + value.value_or("(none)"));
            else
                events.push_back(prefix + value);
        };
    };
    auto change = PasswordChangeDelegate::start("acct", "Acct-Pass9", "Ann", "newpass12", record("ok:"),
                                                record("failed:"), factory);
    ASSERT_TRUE(run([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"ok:Password changed."});
    EXPECT_EQ(server.characterPassword("Ann"), "newpass12");

    // A success followed by a refusal on the same link: only the first counts.
    server.setRequestHandler(
        [](const Loopback::TcpRequest& request, const Loopback::Bytes&) -> std::optional<std::vector<Loopback::Bytes>> {
            if (request.kind != TcpPacketType::passwordChange) return std::nullopt;
            // Both replies go out for one request. The empty message of the first reaches the
            // handler as no value, hence "ok:(none)"; had the second counted too, "failed:No."
            // would follow it.
            ProtocolFixtures::TcpReplyBuilder builder;
            return std::vector<Loopback::Bytes>{
                builder.passwordChange(0, ""),
                builder.passwordChange(ProtocolFixtures::TcpStatusCode::invalidPassword, "No.")};
        });
    change = PasswordChangeDelegate::start("acct", "Acct-Pass9", "Ann", "other123", record("ok:"), record("failed:"),
                                           factory);
    ASSERT_TRUE(run([&] { return events.size() == 2; }));
    run([] { return false; });
    EXPECT_EQ(events, (std::vector<std::string>{"ok:Password changed.", "ok:(none)"}));

    server.setRequestHandler(nullptr);
    change = PasswordChangeDelegate::start("acct", "Acct-Pass9", "Zed", "other123", record("ok:"), record("failed:"),
                                           factory);
    ASSERT_TRUE(run([&] { return events.size() == 3; }));
    EXPECT_EQ(events[2], "failed:That character is not in this account.");

    change = PasswordChangeDelegate::start("acct", "Acct-Pass9", "Ann", "much-too-long-password", record("ok:"),
                                           record("failed:"), factory);
    ASSERT_TRUE(run([&] { return events.size() == 4; }));
    EXPECT_EQ(events[3], "failed:Passwords cannot be longer than 15 characters");
}

// Each account operation tells the server what it is in the identification record's purpose
// label; the server sees one record per connection, in the order the operations connect.
TEST_F(AccountOperationsTest, EachOperationIdentifiesItsPurpose) {
    // Counts answers of whatever kind: the generic handler fits the success and failure signatures
    // alike, so a refused operation moves the loop on just as well. Only the purpose label is
    // under test.
    int answers = 0;
    auto answered = [&](const auto&) { ++answers; };
    struct Operation {
        const char* expected;
        std::function<std::shared_ptr<void>()> start;
    };
    const std::vector<Operation> operations{
        {"AccountCheck", [&] { return std::shared_ptr<void>(AccountCheckDelegate::start("acct", "Acct-Pass9", answered, factory)); }},
        {"SandboxedUser",
         [&] {
             auto creation = CharacterCreationDelegate::make("acct", "Acct-Pass9", {answered, answered, answered}, factory);
             creation->createCharacter("Cy");
             return std::shared_ptr<void>(creation);
         }},
        {"SandboxedUser",
         [&] {
             auto deletion = DeleteCharacterConnectionDelegate::make("acct", "Acct-Pass9", "Bob", answered, answered, factory);
             deletion->confirmDeletion("Bob");
             return std::shared_ptr<void>(deletion);
         }},
        {"PasswordChange",
         [&] {
             return std::shared_ptr<void>(
                 PasswordChangeDelegate::start("acct", "Acct-Pass9", "Ann", "newpass12", answered, answered, factory));
         }},
    };
    for (std::size_t i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(i);
        // Keeps the delegate alive until its answer and its record have been checked. The
        // operations run one after another, so that record i belongs to operation i.
        const auto operation = operations[i].start();
        ASSERT_TRUE(run([&] { return answers == int(i) + 1; }));
        ASSERT_TRUE(server.waitForIdentification());
        ASSERT_EQ(server.identifications().size(), i + 1);
        EXPECT_EQ(server.identifications().back().purpose, operations[i].expected);
    }
}

TEST_F(AccountOperationsTest, ALostConnectionEndsTheWaitAndNoPasswordIsLogged) {
    ScopedLogCapture logs;
    // The server hangs up once it has the identification and before it answers, so the client is
    // left with an open request that must end as a failure.
    server.setMode(Loopback::ServerMode::close, Loopback::ServerStep::afterIdentification);
    std::vector<std::string> events;
    auto change = PasswordChangeDelegate::start(
        "acct", "Acct-Pass9", "Ann", "Secret-new1", [&](const auto&) { events.push_back("ok"); },
        [&](const std::string& m) { events.push_back("failed:" + m); }, factory);
    ASSERT_TRUE(run([&] { return !events.empty(); }));
    EXPECT_EQ(events[0].rfind("failed:", 0), 0u);
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.message.find("Acct-Pass9"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("Secret-new1"), std::string::npos) << record.message;
    }
}

TEST_F(AccountOperationsTest, ASilentOrNonsensicalServerEndsTheRequestWithAMessage) {
    struct Case {
        const char* what;
        Loopback::ServerMode mode;
        std::optional<Loopback::Bytes> reply;
        const char* message;
        // Short where the silence is the subject; long where an answer comes, however busy the
        // machine.
        std::chrono::milliseconds answerDeadline;
    };
    // The 60 s of the second case is longer than the 10 s given to run(), so the deadline cannot
    // be what ends it: a missing reply would fail the wait.
    const Case cases[] = {
        {"never sends a byte", Loopback::ServerMode::mute, std::nullopt, ConnectionText::noAnswer, 200ms},
        {"answers with a reply of unknown kind", Loopback::ServerMode::normal,
         ProtocolFixtures::TcpReplyBuilder().record(777, 0, Loopback::Bytes(100, 0x2A)), ConnectionText::unexpectedReply,
         60'000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        factory.options = [address = server.address(), deadline = c.answerDeadline] {
            TWConnectionOptions options;
            options.serverAddress = address;
            options.answerDeadline = deadline;
            return options;
        };
        // Set for each case, since the mute mode of the first would otherwise still hold in the
        // second.
        server.setMode(c.mode);
        if (c.reply) server.setCannedReply(TcpPacketType::acountInfoInquiry, *c.reply);
        std::vector<AccountResponse> answers;
        auto check = AccountCheckDelegate::start(
            "acct", "Acct-Pass9", [&](const AccountResponse& r) { answers.push_back(r); }, factory);
        ASSERT_TRUE(run([&] { return !answers.empty(); }));
        EXPECT_EQ(answers, (std::vector<AccountResponse>{AccountResponse{AccountResponse::connectionError{c.message}}}));
        EXPECT_FALSE(check->running());
    }
}

TEST_F(AccountOperationsTest, AConnectionWaitsForTheAssets) {
    TWAppSession empty;
    factory.appSession = &empty;
    std::vector<AccountResponse> answers;
    auto check = AccountCheckDelegate::start(
        "acct", "Acct-Pass9", [&](const AccountResponse& r) { answers.push_back(r); }, factory);
    // No connection is made so far: the request is held back, not refused. Setting the assets lets
    // that same request go ahead, without a second start.
    run([] { return false; });
    EXPECT_EQ(server.observed().acceptedConnections, 0u);
    empty.setAssets(makeAssets());
    ASSERT_TRUE(run([&] { return !answers.empty(); }));
    EXPECT_TRUE(std::holds_alternative<AccountResponse::success>(answers[0].value));
}

// The table fixes the limits and part of the order. 8 and 15 characters both pass; the 16 letters
// of abcdefghijklmnop break two rules and are reported as too long, so length comes before the
// non-letter rule. Length is not counted in UTF-8 bytes: three e's with a combining accent plus a
// 1 make 10 bytes and are still too short, seven of them plus a 1 make 22 bytes and are not too
// long. The precomposed é passes, the combining form does not.
TEST(CharacterPasswordRules, ApplyInOrder) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"abcdefgh", "Passwords must contain at least one non-letter character"},
        {"abcdefg1", std::nullopt},
        {"abcdefghijklmnop", "Passwords cannot be longer than 15 characters"},
        {"abc1", "Passwords must be at least 8 characters"},
        {"abcdefg\u2603", "Passwords can't contain unicode characters"},
        {"abcde\u00e9\u00e9\u00e91", std::nullopt},  // Mac OS Roman has é
        {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u03011",
         "Passwords can't contain unicode characters"},                         // 8 visible
        {"e\u0301e\u0301e\u03011", "Passwords must be at least 8 characters"},  // 4 visible, 7 scalars
        {"abcdefghijklmn1", std::nullopt},
    };
    for (const auto& [password, expected] : cases) EXPECT_EQ(validateCharacterPassword(password), expected) << password;
}

}  // namespace
