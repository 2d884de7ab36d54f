#pragma once
// One OpenAL source of a SoundPlayerPool, lent to a client's session while it plays a buffer.

#include <atomic>
#include <memory>
#include <string>

class SoundOutput;
class SoundPlayerPool;

class SoundPlayer {
public:
    SoundPlayer(std::weak_ptr<SoundPlayerPool> owningPool, std::shared_ptr<SoundOutput> output, unsigned source);
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    const std::string& id() const { return id_; }
    std::weak_ptr<SoundPlayerPool> owningPool() const { return owningPool_; }
    const std::shared_ptr<SoundOutput>& output() const { return output_; }
    unsigned source() const { return source_; }
    // The node's started state: a stopped player is started again before its next buffer.
    bool isPlaying() const { return playing_; }
    void play() { playing_ = true; }
    void stop();

private:
    std::weak_ptr<SoundPlayerPool> owningPool_;
    std::string id_;
    std::shared_ptr<SoundOutput> output_;
    unsigned source_ = 0;
    std::atomic<bool> playing_{false};
};
