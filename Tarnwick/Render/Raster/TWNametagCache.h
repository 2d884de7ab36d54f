#pragma once
// Name tags: the small plate under a character with its name in the bitmap font on a coloured
// background, with an optional border and an optional chevron. A tag is rendered once per
// distinct look and kept in a least-recently-used cache of 100 tags shared by the whole process
// (the shared assets hold it); a warm tag costs a lookup and a blit.

#include "RXCache/RXCache.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/Render/RenderGeometry.h"
#include "Tarnwick/Render/Raster/RXRasterTypeSetter.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

enum class NametagBackgroundColor { white, green, yellow, red, black, npc, ghost, cyan, sleeping, selected };
CanvasColor canvasColor(NametagBackgroundColor background);

// The border: a label's colour, black, none, or the blocked colour.
class NametagBorderColor {
public:
    enum class Kind { labeled, black, none, blocked };

    static NametagBorderColor labeled(CanvasColor color) { return NametagBorderColor(Kind::labeled, color); }
    static NametagBorderColor labeled(LabelColor label);
    static NametagBorderColor black() { return NametagBorderColor(Kind::black, {}); }
    static NametagBorderColor none() { return NametagBorderColor(Kind::none, {}); }
    static NametagBorderColor blocked() { return NametagBorderColor(Kind::blocked, {}); }

    Kind kind() const noexcept { return kind_; }
    // The colour the border is drawn in; transparent for `none` (which draws no border).
    CanvasColor color() const noexcept;

    // Labeled borders compare by colour.
    bool operator==(const NametagBorderColor& other) const noexcept {
        return kind_ == other.kind_ && (kind_ != Kind::labeled || color_ == other.color_);
    }

private:
    NametagBorderColor(Kind kind, CanvasColor color) : kind_(kind), color_(color) {}
    Kind kind_;
    CanvasColor color_;  // only for `labeled`
};

enum class NametagTextColor { black, blue, red, white, none };
CanvasColor canvasColor(NametagTextColor textColor);

// An option set of bold (1), italic (2) and underline (4).
struct NametagTextStyle {
    int rawValue = 0;

    static constexpr int bold = 1;
    static constexpr int italic = 2;
    static constexpr int underline = 4;

    constexpr NametagTextStyle() = default;
    constexpr explicit NametagTextStyle(int raw) : rawValue(raw) {}
    constexpr NametagTextStyle(std::initializer_list<int> members) {
        for (int member : members) rawValue |= member;
    }
    constexpr bool contains(int member) const { return (rawValue & member) == member; }
    bool operator==(const NametagTextStyle&) const = default;
};

class TWNametagCache {
public:
    struct Key {
        std::string name;
        NametagBackgroundColor background = NametagBackgroundColor::white;
        NametagBorderColor border = NametagBorderColor::none();
        NametagTextColor textColor = NametagTextColor::black;
        NametagTextStyle textStyle;
        bool chevron = false;

        bool operator==(const Key&) const = default;
        struct Hash {
            std::size_t operator()(const Key& key) const noexcept;
        };
    };

    // The typesetter of a style (bold, italic, underline); tests hand in their own font.
    using TypeSetterSource = std::function<const RXRasterTypeSetter&(bool bold, bool italic, bool underline)>;

    static constexpr std::ptrdiff_t capacity = 100;
    // The scratch canvas is widened for longer names, up to this many pixels; a tag is never wider.
    static constexpr int maxTagWidth = 4096;

    // Uses the process-wide typesetters unless given others.
    explicit TWNametagCache(TypeSetterSource typeSetters = nullptr);

    RXCache<Key, CachedImagePtr, Key::Hash> cache;

    // Renders the tag of `key` (the loader for `cache`).
    CachedImagePtr makeNametag(const Key& key) const;
    // The tag of `key`, from the cache or rendered and cached.
    CachedImagePtr nametag(const Key& key) {
        return cache.readThrough(key, [this](const Key& k) { return makeNametag(k); });
    }
    // Renders the missing tags of a frame ahead of drawing it.
    void preload(const std::vector<Key>& keys) {
        cache.preload(keys, [this](const Key& k) { return makeNametag(k); });
    }

    // The rendering itself, with a given typesetter for the key's style.
    static CachedImagePtr makeNametag(const Key& key, const RXRasterTypeSetter& typeSetter);

private:
    TypeSetterSource typeSetters_;
};

// The rectangle, in y-up canvas coordinates, of a tag centred at the game position (x, y) (origin
// at the centre of the play field, y downwards) in a field of fieldWidth × fieldHeight pixels.
// Halves are truncated toward zero.
CanvasRect nametagRect(int fieldWidth, int fieldHeight, int x, int y, int tagWidth, int tagHeight);
