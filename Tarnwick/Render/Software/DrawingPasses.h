#pragma once
// The drawing passes of one software-rendered frame after the scene is built: the frame bitmaps
// cleared, the sorted drawables drawn (and the characters recorded for hit tests), night and
// light colour composed over the picture (or its contrast raised), the speech and think bubbles
// drawn, and the finished picture copied, scaled, into the target.

#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/Core/DisplayModes.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Render/Bubbles/SpeechBubbleFactory.h"
#include "Tarnwick/Render/SceneTypes.h"
#include "Tarnwick/Render/Software/Canvas.h"
#include "Tarnwick/Render/Software/QRCDrawable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QuartzRenderContext;
class QuartzBubbleRenderer;
class TWImageCache;

// The grey the picture starts from, 136/255.
inline constexpr double backgroundGrey = 8.0 / 15.0;

// Fills the darkness mask with the open ground's darkness, the tint bitmap with the sky's tint
// and the picture with the background grey; clips and alpha of all three reset first.
void clearFrameBitmaps(Canvas& context, Canvas& shadowContext, Canvas& colorAdjust, const DrawConfigState& config);

// Sorts the drawables into drawing order and draws them; returns the drawn mobiles and name tags
// in that order (the topmost last).
std::vector<VisibleCharacter> drawDrawables(DrawableList& drawables, QuartzRenderContext& renderer,
                                            const DrawConfigState& config, TWImageCache& imageCache);

// Night: the tint laid over the picture as a colour blend and the picture darkened, both through
// the darkness mask ("Intense", "Normal", "Reduced"); nothing ("Disabled"); or the contrast
// raised instead ("High Contrast").
void composeLighting(Canvas& context, Canvas& shadowContext, Canvas& colorAdjust, const DrawConfigState& config);

// The contrast of "High Contrast".
inline constexpr double highContrastAmount = 1.25;
// Spreads every colour channel away from mid-grey by `contrast` (1 leaves the picture alone).
void raiseContrast(Canvas& context, double contrast);
// The same on one 8-bit sRGB channel value.
std::uint8_t contrastChannel(std::uint8_t value, double contrast);

// "TransparentBubbles" and "OpaqueSpecialBubbles", read once per frame.
struct BubbleOpacityPreferences {
    bool transparentBubbles = false;
    bool opaqueSpecialBubbles = true;
};

// The alpha of a speaker's bubble; nothing for a blocked or ignored player (not drawn). Think
// bubbles have no speaker (`speaker` empty): their thinkers were sorted out when they were made.
std::optional<double> bubbleAlpha(std::optional<std::uint8_t> speaker, const TWGameState& gameState,
                                  const LabelConfigurationProtocol& labels, BubbleOpacityPreferences preferences);

// Draws one placed bubble into the picture with the canvas's current alpha (see bubbleDrawing()).
void drawQuartzBubble(Canvas& context, const TWSpeechBubbleFactory& factory,
                      const VisibleBubble<QuartzBubbleImage>& bubble);

// Draws the placed speaker bubbles, then the think bubbles, each with its alpha.
void drawBubbles(Canvas& context, const QuartzBubbleRenderer& bubbles, const TWGameState& gameState,
                 const LabelConfigurationProtocol& labels, BubbleOpacityPreferences preferences);

// The integer factor of the smooth upscale: enough for the picture to cover the target.
int resizeFactor(int imageWidth, int imageHeight, int targetWidth, int targetHeight);

// Copies the frame picture into the whole of `target`. "Jagged", or a target no larger than the
// picture: a nearest-neighbour stretch. Otherwise a nearest-neighbour upscale by a whole factor
// into `resizeContext` (kept and reused while large enough), smoothed down into the target.
void drawIntoTarget(Canvas& frame, Canvas& target, ScalingMode scalingMode, std::unique_ptr<Canvas>& resizeContext);
