/*
 * Packs bordered pictures onto shelves of shared GL textures and remembers where each one lies.
 * `place` looks a picture up by its pixels' address and size, and on a miss finds or makes a page,
 * uploads the picture and stores an entry. Entries name pages by index, so a dropped page leaves
 * an empty slot instead of shifting the others. `beginFrame` sets the frame number that `place`
 * stamps on entries and may delete textures, so a placement must not be kept across it.
 */
#include "Tarnwick/Render/GPU/GLTextureAtlas.h"

// Must stand before the include: the header declares the GL functions' prototypes only when this
// is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <functional>

std::size_t GLTextureAtlas::KeyHash::operator()(const Key& key) const noexcept {
    std::size_t hash = std::hash<const void*>{}(key.pixels);
    hash ^= std::hash<std::uint64_t>{}((std::uint64_t(std::uint32_t(key.width)) << 32) | std::uint32_t(key.height)) +
            0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    return hash;
}

GLTextureAtlas::GLTextureAtlas(int pageSize) {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    maxTextureSize_ = std::max(64, int(largest));
    pageSize_ = std::clamp(pageSize, 64, maxTextureSize_);
    nextPageSize_ = std::min(firstPageSize, pageSize_);
}

GLTextureAtlas::~GLTextureAtlas() { clearPages(); }

std::size_t GLTextureAtlas::pageCount() const {
    return std::size_t(std::count_if(pages_.begin(), pages_.end(), [](const Page& page) { return page.texture != 0; }));
}

void GLTextureAtlas::clearPages() {
    for (Page& page : pages_)
        if (page.texture) glDeleteTextures(1, &page.texture);
    pages_.clear();
    entries_.clear();
}

void GLTextureAtlas::dropPage(std::size_t index) {
    Page& page = pages_[index];
    if (page.texture) glDeleteTextures(1, &page.texture);
    page = Page{};  // a free slot, taken by the next page made
}

void GLTextureAtlas::beginFrame(std::uint64_t frame) {
    frame_ = frame;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const Entry& entry = it->second;
        // An entry last placed in frame 10 stays through frame 250 (250 - 10 = 240) and goes in
        // frame 251. The subtraction is unsigned, so a frame number lower than the entry's wraps
        // round and lets it go too.
        if (entry.owner.expired() || frame_ - entry.lastUsed > keepFrames) {
            // A page of one picture goes with it; space on a shared page waits for a fresh start.
            if (pages_[entry.page].ownPicture) dropPage(entry.page);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    const auto shared =
        std::count_if(pages_.begin(), pages_.end(), [](const Page& page) { return page.texture && !page.ownPicture; });
    // A third shared page lasts until the next frame begins, then all pages go. `nextPageSize_` is
    // not reset, so the fresh pages start at the size the scene had grown to.
    if (std::size_t(shared) > maxSharedPages) clearPages();
}

// `width` and `height` include the border. A shelf 40 high takes heights 20 to 40; 19 is turned
// away, as 38 is less than 40. Nothing is returned when the page has no room, and `place` then
// tries another.
std::optional<std::pair<int, int>> GLTextureAtlas::reserve(Page& page, int width, int height) {
    // Shelves: a picture goes on the first shelf that is high enough without wasting more than
    // half of it, else on a new shelf below the others.
    for (Shelf& shelf : page.shelves)
        if (height <= shelf.height && height * 2 >= shelf.height && shelf.x + width <= page.width) {
            const std::pair<int, int> at{shelf.x, shelf.y};
            shelf.x += width;
            return at;
        }
    if (page.nextShelfY + height > page.height || width > page.width) return std::nullopt;
    page.shelves.push_back({page.nextShelfY, height, width});
    page.nextShelfY += height;
    return std::pair<int, int>{0, page.shelves.back().y};
}

std::size_t GLTextureAtlas::makePage(int width, int height, bool ownPicture) {
    Page page;
    page.width = width;
    page.height = height;
    page.ownPicture = ownPicture;
    glGenTextures(1, &page.texture);
    glBindTexture(GL_TEXTURE_2D, page.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter needs mipmaps; with this single level the texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // No entry still points at an emptied slot, since the callers of `dropPage` erase its entry
    // along with it.
    const auto free = std::find_if(pages_.begin(), pages_.end(), [](const Page& p) { return p.texture == 0; });
    if (free != pages_.end()) {
        *free = std::move(page);
        return std::size_t(free - pages_.begin());
    }
    pages_.push_back(std::move(page));
    return pages_.size() - 1;
}

bool GLTextureAtlas::upload(const Page& page, int x, int y, const PixelImage& image) {
    // The picture with a border that repeats its edge pixels, in one upload.
    const int w = image.width(), h = image.height();
    const int paddedWidth = w + 2;
    scratch_.resize(std::size_t(paddedWidth) * std::size_t(h + 2));
    // The AND over the pixels keeps the top byte at 0xFF only when each alpha is 0xFF.
    std::uint32_t alphas = 0xFF000000u;
    for (int y = 0; y < h; ++y)
        for (const std::uint32_t* p = image.row(y); p != image.row(y) + w; ++p) alphas &= *p;
    // For a picture 4 high, rows 0 to 5 copy source rows 0, 0, 1, 2, 3, 3.
    for (int row = 0; row < h + 2; ++row) {
        const std::uint32_t* source = image.row(std::clamp(row - 1, 0, h - 1));
        std::uint32_t* target = &scratch_[std::size_t(row) * std::size_t(paddedWidth)];
        target[0] = source[0];
        std::copy(source, source + w, target + 1);
        target[w + 1] = source[w - 1];
    }
    glBindTexture(GL_TEXTURE_2D, page.texture);
    // Rows in `scratch_` are tightly packed; other unpack settings left in the context would shear
    // the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x - 1, y - 1, paddedWidth, h + 2, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    scratch_.data());
    ++uploads_;
    return alphas == 0xFF000000u;
}

std::optional<GLTextureAtlas::Placement> GLTextureAtlas::place(const PixelImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    const Key key{image.data(), image.width(), image.height()};
    const auto placement = [&](const Entry& entry) {
        const Page& page = pages_[entry.page];
        return Placement{page.texture,
                         float(entry.x) / float(page.width),
                         float(entry.y) / float(page.height),
                         float(entry.x + key.width) / float(page.width),
                         float(entry.y + key.height) / float(page.height),
                         entry.opaque};
    };
    if (auto found = entries_.find(key); found != entries_.end()) {
        Entry& entry = found->second;
        if (entry.owner.lock() == image.pixelOwner()) {
            entry.lastUsed = frame_;
            return placement(entry);
        }
        // The address now belongs to other pixels: the old entry is stale.
        if (pages_[entry.page].ownPicture) dropPage(entry.page);
        entries_.erase(found);
    }
    const int width = key.width + 2, height = key.height + 2;
    // The border counts: with a limit of 4096, a side of 4094 fits and 4095 is refused.
    if (width > maxTextureSize_ || height > maxTextureSize_) return std::nullopt;

    Entry entry;
    entry.owner = image.pixelOwner();
    entry.lastUsed = frame_;
    std::optional<std::pair<int, int>> at;
    if (width > pageSize_ || height > pageSize_) {
        entry.page = makePage(width, height, true);
        at = std::pair<int, int>{0, 0};
    } else {
        for (std::size_t i = pages_.size(); i-- > 0 && !at;)
            if (pages_[i].texture && !pages_[i].ownPicture)
                if ((at = reserve(pages_[i], width, height))) entry.page = i;
        if (!at) {
            // Large enough for the picture; the next page twice as large (the scene needed more).
            int side = nextPageSize_;
            while (side < std::max(width, height) && side < pageSize_) side = std::min(side * 2, pageSize_);
            // With `nextPageSize_` at 512 and a page size of 2048, a picture 600 wide (602 with
            // its border) gets a page of 1024, and the next will be 2048. The loop above ends
            // because neither side exceeds `pageSize_` here.
            nextPageSize_ = std::min(side * 2, pageSize_);
            entry.page = makePage(side, side, false);
            at = reserve(pages_[entry.page], width, height);
        }
    }
    if (!at) return std::nullopt;
    // Steps inside the border: a picture 30 wide, reserved at x = 0 of a 512 page, spans u from
    // 1/512 to 31/512.
    entry.x = at->first + 1;
    entry.y = at->second + 1;
    entry.opaque = upload(pages_[entry.page], entry.x, entry.y, image);
    const Entry& stored = entries_.emplace(key, std::move(entry)).first->second;
    return placement(stored);
}
