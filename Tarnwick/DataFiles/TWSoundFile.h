#pragma once

#include "Tarnwick/DataFiles/TWFileCore.h"

#include <memory>
#include <optional>

// The sound data file "TW_Sounds.twdata": its container and the impersonated version. Its sounds
// are read by the sound helper.
class TWSoundFile {
public:
    explicit TWSoundFile(std::shared_ptr<const TWFileCore> file) : file_(std::move(file)) {}
    const TWFileCore& file() const noexcept { return *file_; }
    std::optional<TWVersion> impersonatedVersion() const { return impersonated_.get(); }
    void setImpersonatedVersion(std::optional<TWVersion> version) { impersonated_.set(version); }

private:
    std::shared_ptr<const TWFileCore> file_;
    TWImpersonatedVersion impersonated_;
};
