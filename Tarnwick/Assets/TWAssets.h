#pragma once
// The process's shared assets: the protocol version the client speaks, the two opened data files,
// the image cache over the image file and the renderers' name-tag cache. Made once the update
// check knows the files are current; never changed afterwards, so any thread may read them.

#include "TWProtocolLib/TWVersion.h"
#include "Tarnwick/DataFiles/TWSoundFile.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Network/TWConnection.h"
#include "Tarnwick/Render/Raster/TWNametagCache.h"

#include <memory>

class TWAssets {
public:
    // Builds the image cache over `imageFile` and, unless one is handed in, a name-tag cache of
    // its own (tests hand in one over their own font).
    TWAssets(TWVersion protocolVersion, std::shared_ptr<TWImageFile> imageFile, std::shared_ptr<TWSoundFile> soundFile,
             std::shared_ptr<TWNametagCache> nametagCache = nullptr);

    const TWVersion& protocolVersion() const noexcept { return protocolVersion_; }
    const std::shared_ptr<TWImageFile>& imageFile() const noexcept { return imageFile_; }
    const std::shared_ptr<TWSoundFile>& soundFile() const noexcept { return soundFile_; }
    const std::shared_ptr<TWImageCache>& imageCache() const noexcept { return imageCache_; }
    const std::shared_ptr<TWNametagCache>& nametagCache() const noexcept { return nametagCache_; }

    // The versions a connection presents for the data files: the impersonated version when one is
    // set, otherwise the one read from the file.
    TWVersion presentedImageFileVersion() const;
    TWVersion presentedSoundFileVersion() const;

    // The assets of a client that pretends to be as old as the server: the protocol version
    // given, and the two data files, now claiming the image and sound versions given, shared with
    // these assets (so every holder of them sees the claim); the image and name-tag caches are
    // shared with their contents.
    std::shared_ptr<TWAssets> impersonating(TWVersion protocolVersion, TWVersion imageVersion,
                                            TWVersion soundVersion) const;

    // A log-in or account connection that presents these versions, posting its problems on
    // `notificationCenter`.
    std::shared_ptr<TWConnection> openConnection(std::weak_ptr<TWConnectionDelegate> delegate,
                                                 std::shared_ptr<DispatchQueue> delegateQueue,
                                                 std::shared_ptr<NotificationCenter> notificationCenter,
                                                 TWConnectionOptions options) const;

private:
    TWAssets(TWVersion protocolVersion, std::shared_ptr<TWImageFile> imageFile, std::shared_ptr<TWSoundFile> soundFile,
             std::shared_ptr<TWImageCache> imageCache, std::shared_ptr<TWNametagCache> nametagCache);

    const TWVersion protocolVersion_;
    const std::shared_ptr<TWImageFile> imageFile_;
    const std::shared_ptr<TWSoundFile> soundFile_;
    const std::shared_ptr<TWImageCache> imageCache_;
    const std::shared_ptr<TWNametagCache> nametagCache_;
};
