#pragma once
// ThinkArrangement: think bubbles are not attached to their speaker; they are laid out in rows
// along the top and bottom edges of the play field, first fit from the left, and give their space
// back after 60 drawn frames.
//
// Rows alternate between the edges: even rows run along the top, odd rows along the bottom, the
// k-th row from an edge (k = index / 2) lying k × rowHeight away from it; the outermost rows
// overhang the edge by 3 pixels. Rows are created as needed and kept until resetBubbles().
//
// One algorithm for both renderers, generic over the renderer's bubble picture. A plain value
// used only on the renderer's own queue.

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Render/Bubbles/BubbleTypes.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

template <BubbleImage TImage> class ThinkArrangement {
public:
    static constexpr int bubbleLifetime = 60;  // drawn frames
    // How far the outermost rows reach past the screen's edge.
    static constexpr int edgeOverhang = 3;

    struct Row {
        struct Gap {
            int start = 0;
            int end = 0;
            bool operator==(const Gap&) const = default;
        };
        struct Bubble {
            int ttl = bubbleLifetime;
            VisibleBubble<TImage> drawable;
        };
        // An expired bubble's span; exists only inside an ageing step.
        struct DeadBubble {
            int width = 0;
            bool operator==(const DeadBubble&) const = default;
        };
        using Element = std::variant<Gap, Bubble, DeadBubble>;

        // Covering the row from the left edge, in order, without overlap.
        std::vector<Element> elements;
    };

    ThinkArrangement(int screenWidth, int screenHeight, int rowHeight, Logger logger = Logger("render.bubbles"))
        : logger_(std::move(logger)), screenWidth_(screenWidth), screenHeight_(screenHeight), rowHeight_(rowHeight) {}

    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }
    int rowHeight() const { return rowHeight_; }
    const std::vector<Row>& rows() const { return rows_; }

    // Places a think bubble in the first gap, from row 0 on, that is wide enough, opening a new row
    // when none is. A bubble wider than the screen fits no row, not even a new one: it is dropped
    // (and false returned) rather than opening rows without end.
    bool place(const TImage& image) {
        const IntSize size = image.size();
        if (size.width < 0 || size.width > screenWidth_) {
            logger_.throttled(LogLevel::warning, "Dropped a think bubble wider than the screen",
                              {{"width", std::to_string(size.width)}, {"screenWidth", std::to_string(screenWidth_)}});
            return false;
        }
        for (std::size_t r = 0; r < rows_.size(); ++r)
            if (placeInRow(r, image, size)) return true;
        rows_.push_back(Row{{typename Row::Gap{0, screenWidth_}}});
        // A fresh row is one gap as wide as the screen, which holds the bubble.
        return placeInRow(rows_.size() - 1, image, size);
    }

    // Once per drawn frame, before new think bubbles are placed: one frame off every bubble's
    // life; expired bubbles become free space, merged with the gaps beside them.
    void ageBubbles() {
        for (Row& row : rows_) {
            for (auto& element : row.elements)
                if (auto* bubble = std::get_if<typename Row::Bubble>(&element)) {
                    if (--bubble->ttl <= 0)
                        element =
                            typename Row::DeadBubble{bubble->drawable.drawRect.maxX - bubble->drawable.drawRect.minX};
                }
            normalise(row);
        }
    }

    // Rows in order from row 0, bubbles from left to right.
    std::vector<VisibleBubble<TImage>> visibleBubbles() const {
        std::vector<VisibleBubble<TImage>> result;
        for (const Row& row : rows_)
            for (const auto& element : row.elements)
                if (const auto* bubble = std::get_if<typename Row::Bubble>(&element))
                    result.push_back(bubble->drawable);
        return result;
    }

    void resetBubbles() { rows_.clear(); }

private:
    bool placeInRow(std::size_t r, const TImage& image, IntSize size) {
        auto& elements = rows_[r].elements;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const auto* gap = std::get_if<typename Row::Gap>(&elements[i]);
            if (!gap || std::int64_t(gap->end) - gap->start < size.width) continue;
            const int start = gap->start;
            const int end = gap->end;
            const std::int64_t k = std::int64_t(r / 2);
            const bool bottom = r % 2 == 1;
            const std::int64_t y = bottom ? k * rowHeight_ - edgeOverhang
                                          : std::int64_t(screenHeight_) - k * rowHeight_ - size.height + edgeOverhang;
            VisibleBubble<TImage> drawable{makeIntRect(start, y, size.width, size.height),
                                           bottom ? BubblePointingDirection::downLeft : BubblePointingDirection::upLeft,
                                           0,
                                           image,
                                           BubbleType::think,
                                           false,
                                           0};
            elements[i] = typename Row::Bubble{bubbleLifetime, std::move(drawable)};
            if (end - start > size.width)
                elements.insert(elements.begin() + std::ptrdiff_t(i) + 1, typename Row::Gap{start + size.width, end});
            return true;
        }
        return false;
    }

    // One pass from the left: dead bubbles and the gaps beside them merge into one gap.
    static void normalise(Row& row) {
        std::vector<typename Row::Element> out;
        out.reserve(row.elements.size());
        std::int64_t s = 0;
        std::int64_t p = 0;
        auto emitGap = [&] {
            if (s != p) out.push_back(typename Row::Gap{static_cast<int>(s), static_cast<int>(p)});
        };
        for (auto& element : row.elements) {
            if (const auto* gap = std::get_if<typename Row::Gap>(&element)) {
                p = gap->end;
            } else if (const auto* dead = std::get_if<typename Row::DeadBubble>(&element)) {
                p += dead->width;
            } else {
                auto& bubble = std::get<typename Row::Bubble>(element);
                emitGap();
                s = p = bubble.drawable.drawRect.maxX;
                out.push_back(std::move(bubble));
            }
        }
        emitGap();
        row.elements = std::move(out);
    }

    Logger logger_;
    int screenWidth_;
    int screenHeight_;
    int rowHeight_;
    std::vector<Row> rows_;
};
