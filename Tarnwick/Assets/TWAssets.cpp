#include "Tarnwick/Assets/TWAssets.h"

#include "Platform/Core/FatalError.h"

namespace {
template <class File> const std::shared_ptr<File>& required(const std::shared_ptr<File>& file, const char* what) {
    if (!file) fatalError(std::string("TWAssets needs ") + what);
    return file;
}
}  // namespace

TWAssets::TWAssets(TWVersion protocolVersion, std::shared_ptr<TWImageFile> imageFile,
                   std::shared_ptr<TWSoundFile> soundFile, std::shared_ptr<TWNametagCache> nametagCache)
    : protocolVersion_(protocolVersion),
      imageFile_(required(imageFile, "an image file")),
      soundFile_(required(soundFile, "a sound file")),
      imageCache_(std::make_shared<TWImageCacheImpl>(imageFile_)),
      nametagCache_(nametagCache ? std::move(nametagCache) : std::make_shared<TWNametagCache>()) {}

TWVersion TWAssets::presentedImageFileVersion() const {
    return imageFile_->impersonatedVersion().value_or(imageFile_->file().version());
}

TWVersion TWAssets::presentedSoundFileVersion() const {
    return soundFile_->impersonatedVersion().value_or(soundFile_->file().version());
}

std::shared_ptr<TWConnection> TWAssets::openConnection(std::weak_ptr<TWConnectionDelegate> delegate,
                                                       std::shared_ptr<DispatchQueue> delegateQueue,
                                                       TWConnectionOptions options) const {
    return TWConnection::create(protocolVersion(), presentedImageFileVersion(), presentedSoundFileVersion(),
                                std::move(delegate), std::move(delegateQueue), std::move(options));
}
