#pragma once
// What a session's states hold while a movie plays, in place of the live objects: a label set
// with no labels, a connection that goes nowhere and a delegate that ignores every connection
// event and takes no typed input. (No macro runs during playback: the macro context is the
// NoMacroContext.)

#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/Network/TWConnectionDelegate.h"
#include "Tarnwick/Network/TWConnectionProtocol.h"
#include "Tarnwick/Session/SessionInterfaces/GameplayDelegateProtocol.h"

#include <string>
#include <vector>

// Every name is not labelled, and every change is ignored.
class MovieLabelConfiguration final : public LabelConfigurationProtocol {
public:
    std::vector<std::string> allLabels() const override { return allLabels_; }
    std::optional<LabelColor> color(const std::string&) const override { return std::nullopt; }
    void cycleLabel(const std::string&, bool) override {}
    LabelStatus status(const std::string&) const override { return LabelStatus::notLabeled(); }
    std::optional<std::string> label(const std::string&) const override { return std::nullopt; }
    void setLabel(const std::string&, const std::string&) override {}
    void removeLabel(const std::string&) override {}
    void block(const std::string&) override {}
    void ignore(const std::string&) override {}

private:
    std::vector<std::string> allLabels_;
};

// Typed lines go nowhere during playback; the protocol version is unknown.
class MovieConnection final : public TWConnectionProtocol {
public:
    TWVersion protocolVersion() const override { return TWVersion::unknown(); }
    void send(const std::string&, bool) override {}
    void send(const std::vector<std::string>&, bool) override {}
    // A request goes nowhere either: it has no ticket, so its owner sees it gone at once.
    CommandTicket request(const std::string&) override { return 0; }
    bool withdraw(CommandTicket) override { return false; }
    bool isWaiting(CommandTicket) const override { return false; }
    void shutDown() override {}
    // A session refuses to record while a movie plays, so nothing asks; an empty stream is the
    // harmless answer if something ever does.
    std::vector<std::uint8_t> reliableStreamData() override { return {}; }
    void setIncomingPacketLossPercentage(int percentage) override { incomingPacketLossPercentage_ = percentage; }
    void setOutgoingPacketLossPercentage(int percentage) override { outgoingPacketLossPercentage_ = percentage; }
    int incomingPacketLossPercentage() const { return incomingPacketLossPercentage_; }
    int outgoingPacketLossPercentage() const { return outgoingPacketLossPercentage_; }

private:
    int incomingPacketLossPercentage_ = 0;
    int outgoingPacketLossPercentage_ = 0;
};

class MovieGameplayDelegate final : public NoOpTWConnectionDelegateBase, public GameplayDelegateProtocol {
public:
    bool takesTypedInput() const override { return false; }
    void applyMacroResult(const MacroInvocationResult&) override {}
    MacroInputText macroInputText() const override { return {}; }
};
