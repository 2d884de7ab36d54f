/*
 * One map from name to text holds labels, blocks and ignores alike: the changing calls log a line
 * and then update it, status() reads a kind out of the text, and label() builds on status().
 */
#pragma once
// An in-memory label configuration that records every change asked of it.

#include "Tarnwick/Accounts/LabelConfiguration.h"

#include <map>
#include <string>
#include <vector>

class FakeLabelConfiguration : public LabelConfigurationProtocol {
public:
    // Starting entries leave no trace in `calls`; {"Bob", "BLOCK"} starts Bob blocked.
    explicit FakeLabelConfiguration(std::map<std::string, std::string> labels = {}) : labels_(std::move(labels)) {}

    std::vector<std::string> allLabels() const override { return {"red", "orange", "green", "blue", "purple"}; }
    std::optional<LabelColor> color(const std::string&) const override { return std::nullopt; }
    void cycleLabel(const std::string&, bool) override {}
    // The exact texts BLOCK and IGNORE are reserved, so setLabel("BLOCK", "Bob") also reads back
    // as blocked.
    LabelStatus status(const std::string& name) const override {
        const auto found = labels_.find(name);
        if (found == labels_.end()) return LabelStatus::notLabeled();
        if (found->second == "BLOCK") return LabelStatus::blocked();
        if (found->second == "IGNORE") return LabelStatus::ignored();
        return LabelStatus::labeled(found->second);
    }
    std::optional<std::string> label(const std::string& name) const override {
        const LabelStatus s = status(name);
        if (s.kind() != LabelStatus::Kind::labeled) return std::nullopt;
        return s.label();
    }
    void setLabel(const std::string& label, const std::string& name) override {
        calls.push_back("setLabel " + label + " " + name);
        labels_[name] = label;
    }
    // Also lifts a block or ignore; a name without an entry is still logged.
    void removeLabel(const std::string& name) override {
        calls.push_back("removeLabel " + name);
        labels_.erase(name);
    }
    void block(const std::string& name) override {
        calls.push_back("block " + name);
        labels_[name] = "BLOCK";
    }
    void ignore(const std::string& name) override {
        calls.push_back("ignore " + name);
        labels_[name] = "IGNORE";
    }

    // Oldest first, the label before the name: "setLabel red Bob".
    std::vector<std::string> calls;

private:
    // One entry per name, so blocking replaces a label.
    std::map<std::string, std::string> labels_;
};
