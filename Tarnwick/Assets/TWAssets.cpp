/*
 * Builds the asset set in two ways: the public constructor insists on both data files and makes
 * the image cache, the private one takes parts that already exist. impersonating uses the private
 * one to pair another protocol version with the same files and caches, and openConnection presents
 * whatever versions apply when it is called.
 */
#include "Tarnwick/Assets/TWAssets.h"

#include "Platform/Core/FatalError.h"

namespace {
// Used inside the initialiser list, so that a file is checked before the image cache is built over
// it.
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

TWAssets::TWAssets(TWVersion protocolVersion, std::shared_ptr<TWImageFile> imageFile,
                   std::shared_ptr<TWSoundFile> soundFile, std::shared_ptr<TWImageCache> imageCache,
                   std::shared_ptr<TWNametagCache> nametagCache)
    : protocolVersion_(protocolVersion),
      imageFile_(std::move(imageFile)),
      soundFile_(std::move(soundFile)),
      imageCache_(std::move(imageCache)),
      nametagCache_(std::move(nametagCache)) {}

std::shared_ptr<TWAssets> TWAssets::impersonating(TWVersion protocolVersion, TWVersion imageVersion,
                                                  TWVersion soundVersion) const {
    // The shared file objects are changed in place, so this const method also alters what the
    // present assets claim.
    imageFile_->setImpersonatedVersion(imageVersion);
    soundFile_->setImpersonatedVersion(soundVersion);
    // std::make_shared cannot reach the private constructor, hence the plain `new`.
    return std::shared_ptr<TWAssets>(new TWAssets(protocolVersion, imageFile_, soundFile_, imageCache_, nametagCache_));
}

TWVersion TWAssets::presentedImageFileVersion() const {
    return imageFile_->impersonatedVersion().value_or(imageFile_->file().version());
}

TWVersion TWAssets::presentedSoundFileVersion() const {
    return soundFile_->impersonatedVersion().value_or(soundFile_->file().version());
}

std::shared_ptr<TWConnection> TWAssets::openConnection(std::weak_ptr<TWConnectionDelegate> delegate,
                                                       std::shared_ptr<DispatchQueue> delegateQueue,
                                                       std::shared_ptr<NotificationCenter> notificationCenter,
                                                       TWConnectionOptions options) const {
    // The file versions are read now, so impersonating has to run before this call for its claim
    // to be presented.
    return TWConnection::create(protocolVersion(), presentedImageFileVersion(), presentedSoundFileVersion(),
                                std::move(delegate), std::move(delegateQueue), std::move(notificationCenter),
                                std::move(options));
}
