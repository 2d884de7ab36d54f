#include "Platform/Core/FatalError.h"
#include "Platform/Logging/Logging.h"

#include "Tarnwick/LoginUI/LoginUIEnvironment.h"

#include "Platform/NotificationCenter/NotificationCenter.h"

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Login/LoginDefaults.h"
#include "Tarnwick/Window/TWMainWindowController.h"
#include "Tarnwick/Window/AlertToastViewController.h"
#include "Tarnwick/Window/TopBarController.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

#include <random>

CharacterTileSources LoginUIEnvironment::tileSources() const {
    CharacterTileSources sources;
    sources.appSession = accountConnections.appSession;
    sources.characterDb = characterDb;
    return sources;
}

UserDefaults& LoginUIEnvironment::resolvedDefaults() const {
    if (!defaults) fatalError("The log-in screens need a settings store");
    return *defaults;
}

NotificationCenter& LoginUIEnvironment::center() const {
    if (!notificationCenter) fatalError("The log-in screens need a notification centre");
    return *notificationCenter;
}

KeyringHelper LoginUIEnvironment::characterKeyring() const {
    return KeyringHelper(KeyringService::character(), secretStore,
                         notificationCenter);
}

KeyringHelper LoginUIEnvironment::accountKeyring() const {
    return KeyringHelper(KeyringService::account(), secretStore,
                         notificationCenter);
}

void LoginUIEnvironment::askToConfirm(QWidget* parent, const QString& title, const QString& text,
                                      std::function<void(bool confirmed)> answer) const {
    if (confirm) return confirm(parent, title, text, std::move(answer));
    // On the heap and without a nested event loop: the window may be destroyed while the box is
    // up (its top bar's content cleared), and the box then goes with it, unanswered.
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box->setObjectName("confirmationBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* yes = box->addButton(QObject::tr("Delete"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QMessageBox::Cancel));
    QObject::connect(box, &QMessageBox::finished, box, [box, yes, answer = std::move(answer)](int) {
        if (answer) answer(box->clickedButton() == static_cast<QAbstractButton*>(yes));
    });
    box->open();
}

void LoginUIEnvironment::showAlert(QWidget* parent, const QString& title, const QString& text) const {
    if (alert) return alert(parent, title, text);
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box->setObjectName("alertBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QObject::tr("Okay"), QMessageBox::AcceptRole);
    box->open();
}

bool LoginUIEnvironment::openWebPage(const QUrl& url) const {
    // Only web pages: a settings file must never make this button launch another kind of address.
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty()) return false;
    return openUrl ? openUrl(url) : QDesktopServices::openUrl(url);
}

std::size_t LoginUIEnvironment::pickIndex(std::size_t count) const {
    if (count == 0) return 0;
    if (randomIndex) return randomIndex(count) % count;
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(engine);
}

std::shared_ptr<void> LoginUIEnvironment::demoCharacters(AccountCheckDelegate::Handler handler) const {
    if (requestDemoCharacters) return requestDemoCharacters(std::move(handler));
    return requestDemoCharacterList(std::move(handler), accountConnections, resolvedDefaults());
}

std::shared_ptr<void> LoginUIEnvironment::accountInfo(const std::string& name, const std::string& password,
                                                      AccountCheckDelegate::Handler handler) const {
    if (checkAccount) return checkAccount(name, password, std::move(handler));
    return AccountCheckDelegate::start(name, password, std::move(handler), accountConnections);
}

std::weak_ptr<TypedLineTextBox> typedLineBoxOf(TWMainWindowController& controller) {
    if (auto* views = controller.gamePlayViews()) return views->textBox();
    return {};
}

namespace {

// The property of a toast offering to save a password that names its question.
constexpr const char* kSavePasswordQuestion = "savePasswordQuestion";

class SavePasswordToast final : public AlertToastDelegate {
public:
    explicit SavePasswordToast(std::shared_ptr<SavePasswordOffer> offer) : offer_(std::move(offer)) {}
    std::string message(const AlertToastViewController&) override { return offer_->message(); }
    std::vector<Choice> choices(const AlertToastViewController&) override {
        std::vector<Choice> result;
        for (const auto& choice : offer_->choices()) result.push_back({choice.label, choice.tag});
        return result;
    }
    void toastClicked(AlertToastViewController&, int tag) override { offer_->clicked(tag); }

private:
    std::shared_ptr<SavePasswordOffer> offer_;
};

}  // namespace

void offerToSavePassword(TWMainWindowController& controller, const std::string& password, const std::string& name,
                         SavePasswordMode mode, const KeyringHelper& keychain, UserDefaults& defaults) {
    std::weak_ptr<TWMainWindowController> weak = controller.weak_from_this();
    SavePasswordOffer::make(password, name, mode, keychain, defaults, [weak](std::shared_ptr<SavePasswordOffer> offer) {
        auto owner = weak.lock();
        auto* topBar = owner ? owner->topBar() : nullptr;
        if (!offer || !topBar) return;
        // Logging in again under a name whose offer is still unanswered must not stack the same
        // question: the new offer, with the password that worked last, takes the old one's place.
        // The old toast leaves with its buttons and its owner, so it can no longer be answered;
        // leaving stores and forgets nothing. The question is the kind of name and the name
        // exactly as given, which is how saved passwords are keyed ("Tamsin" and "tamsin" are two
        // items); each offer's toast carries it as a property.
        const QString question = QString::number(static_cast<int>(offer->mode())) + QLatin1Char('\n') +
                                 QString::fromStdString(offer->name());
        for (AlertToastViewController* shown : topBar->toasts())
            if (shown->property(kSavePasswordQuestion).toString() == question) topBar->dismissViewController(shown);
        auto delegate = std::make_shared<SavePasswordToast>(std::move(offer));
        auto* toast = new AlertToastViewController(delegate);
        toast->setProperty(kSavePasswordQuestion, question);
        topBar->present(toast, delegate);
    });
}

