/*
 * Starts a demo in two asynchronous steps: it requests the list of demo characters, then logs in
 * one picked from it. startDemo hands a successful list to startDemoWithCharacters, which runs
 * again with a shorter list while the picked character turns out to be logged in already. Both
 * callbacks hold the window controller weakly and stop silently once it is gone; other failures
 * end as a line in the session.
 */
#include "Platform/Logging/Logging.h"

#include "Platform/Dispatch/Dispatch.h"

#include "Tarnwick/LoginUI/DemoStart.h"

#include "Tarnwick/LoginUI/WelcomeScreens.h"
#include "Tarnwick/Window/TWMainWindowController.h"

#include <QApplication>
#include <QPointer>

void startDemo(TWMainWindowController& controller, WelcomeScreen& requester) {
    std::weak_ptr<TWMainWindowController> weak = controller.weak_from_this();
    QPointer<WelcomeScreen> screen(&requester);
    auto environment = requester.environment();
    requester.setRepresentedObject(
        environment.demoCharacters([weak, screen, environment](const AccountResponse& response) {
            auto owner = weak.lock();
            if (!owner) return;
            if (screen) {
                // The request is answered; let go of it once its own call has returned.
                QMetaObject::invokeMethod(
                    qApp, [done = screen->representedObject()] {}, Qt::QueuedConnection);
                // The empty function queued above exists only for its capture: that reference
                // keeps the request alive past this line, while its callback is still running.
                screen->setRepresentedObject(nullptr);
            }
            if (auto* success = std::get_if<AccountResponse::success>(&response.value)) {
                startDemoWithCharacters(weak, success->characters, environment);
            } else if (auto* failure = std::get_if<AccountResponse::failure>(&response.value)) {
                owner->session().appendClientMessage("* Failed to get demo character list!  Server said: '" +
                                                     failure->message + "'.");
            } else if (auto* error = std::get_if<AccountResponse::connectionError>(&response.value)) {
                owner->session().appendClientMessage("* Failed to get demo character list!  Problem was: '" +
                                                     error->message + "'.");
            }
        }));
}

void startDemoWithCharacters(std::weak_ptr<TWMainWindowController> controller, std::vector<std::string> characters,
                             LoginUIEnvironment environment) {
    auto owner = controller.lock();
    if (!owner) return;
    auto& session = owner->session();
    // Reached when the server offers no characters and also when retries have used up the list.
    if (characters.empty()) {
        session.appendClientMessage("* All demo characters are currently in use.  Please try again later.");
        return;
    }
    // The index is not checked here, so pickIndex must return a value below the size it is given.
    const std::string name = characters[environment.pickIndex(characters.size())];
    // Filtering goes by name, so duplicates of the pick go too: A, B, A with A picked leaves only
    // B. Each retry therefore has a shorter list, and three names lead to at most three log-ins.
    std::vector<std::string> rest;
    for (const auto& other : characters)
        if (other != name) rest.push_back(other);
    session.appendClientMessage("Attempting to start demo with " + name + "...");
    session.logIn(
        name, std::string(), typedLineBoxOf(*owner),
        [controller, rest, environment, name](const LoginResponse& response) {
            auto owner = controller.lock();
            if (!owner) return;
            auto& session = owner->session();
            if (std::holds_alternative<LoginResponse::success>(response.value)) {
                // The log-in's success starts the character's log anew just after this answer
                // (the session log and the sidebar are cleared): the line goes in after that, on
                // a later turn of the main queue, so that it is the first line of the new log.
                DispatchQueue::main()->async([controller] {
                    if (auto owner = controller.lock()) owner->session().appendClientMessage("Enjoy the demo!");
                });
            } else if (auto* failure = std::get_if<LoginResponse::failure>(&response.value)) {
                // Only this refusal moves on to another character; any other one ends the attempt
                // with a message.
                if (failure->status.kind == TcpStatusValue::Case::alreadyLoggedIn) {
                    // Queued so that the next logIn starts after this answer's callback has
                    // returned, not from inside it.
                    QMetaObject::invokeMethod(
                        qApp,
                        [controller, rest, environment] { startDemoWithCharacters(controller, rest, environment); },
                        Qt::QueuedConnection);
                } else {
                    session.appendClientMessage("Couldn't start demo with " + name + ": " + failure->message);
                }
            } else if (auto* error = std::get_if<LoginResponse::connectionError>(&response.value)) {
                session.appendClientMessage("* Something went wrong trying to start the demo: " + error->message);
            }
        });
}
