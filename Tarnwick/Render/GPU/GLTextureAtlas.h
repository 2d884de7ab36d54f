#pragma once
// The GPU renderer's pictures, packed into a few large textures (pages) so that one draw call can
// paint many different pictures: a frame's sprites, silhouettes and lights then need no texture
// change between them, and a tiled rasteriser such as llvmpipe gets a handful of draws instead of
// hundreds.
//
// A picture is placed the first time it is drawn, with a border of one pixel that repeats its
// edge (so smooth sampling at its edges reads what a texture of its own would, clamped), and is
// uploaded only then. Entries are keyed by the picture's own pixels (first pixel and size, never
// an id from outside) and hold them weakly: when the pixels are gone, or the picture was not drawn
// for a while, the entry is let go. Space is reclaimed by starting the pages afresh when they have
// overflowed; the pictures still in use are then placed again as they are drawn. A picture larger
// than a page gets a page of its own, dropped with it. Pages are sized to what the scene needs:
// the first is small and each further one twice as large, up to the page size (a page costs its
// whole size in memory as soon as it is made, on llvmpipe too).
//
// Needs a current GL context on the calling thread for every call, the destructor included.

#include "Tarnwick/DataFiles/PixelImage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class GLTextureAtlas {
public:
    // Where a picture lies: the page's texture and the picture's corners there, in texture
    // coordinates (u0, v0 at the picture's top-left pixel, u1, v1 past its bottom-right one).
    struct Placement {
        unsigned texture = 0;
        float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
        bool opaque = false;  // every pixel of the picture is opaque
    };

    // pageSize: the largest side of a shared page, held to what the context allows.
    explicit GLTextureAtlas(int pageSize = 2048);
    ~GLTextureAtlas();
    GLTextureAtlas(const GLTextureAtlas&) = delete;
    GLTextureAtlas& operator=(const GLTextureAtlas&) = delete;

    // Called once before a frame's pictures are placed: lets go of the entries whose pixels are
    // gone or that were not placed in the last `keepFrames` frames, and starts the pages afresh
    // when more than `maxSharedPages` of them were needed.
    void beginFrame(std::uint64_t frame);

    // The picture's place, uploading it when it is not held yet; nothing for the null picture
    // and for one larger than the context's largest texture.
    std::optional<Placement> place(const PixelImage& image);

    std::size_t entryCount() const { return entries_.size(); }
    // Textures held now.
    std::size_t pageCount() const;
    // Pictures uploaded since the atlas was made.
    std::uint64_t uploadCount() const { return uploads_; }

    static constexpr std::uint64_t keepFrames = 240;
    static constexpr std::size_t maxSharedPages = 2;
    // The side of the first shared page (held to the page size).
    static constexpr int firstPageSize = 512;

private:
    struct Key {
        const void* pixels;
        int width;
        int height;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    struct Shelf {
        int y = 0;
        int height = 0;
        int x = 0;  // where the next picture on this shelf goes
    };
    struct Page {
        unsigned texture = 0;
        int width = 0;
        int height = 0;
        bool ownPicture = false;  // a page made for one large picture
        std::vector<Shelf> shelves;
        int nextShelfY = 0;
    };
    struct Entry {
        std::size_t page = 0;
        int x = 0, y = 0;  // the picture's top-left pixel on its page (inside the border)
        std::weak_ptr<const void> owner;
        std::uint64_t lastUsed = 0;
        bool opaque = false;
    };

    std::optional<std::pair<int, int>> reserve(Page& page, int width, int height);
    std::size_t makePage(int width, int height, bool ownPicture);
    void dropPage(std::size_t index);
    void clearPages();
    // Uploads the picture with its border; whether all its pixels are opaque.
    bool upload(const Page& page, int x, int y, const PixelImage& image);

    int pageSize_;
    int nextPageSize_ = 0;  // the side of the next shared page
    int maxTextureSize_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t uploads_ = 0;
    std::vector<Page> pages_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::vector<std::uint32_t> scratch_;
};
