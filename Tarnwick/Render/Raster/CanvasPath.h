#pragma once
// A path recorded as a list of steps in y-up user space, replayed under a drawing's transform
// when it is filled: by the software renderer's cairo canvas, or flattened into polygons by the
// raster painter (PixelPainter) for the pictures both renderers share.

#include "Tarnwick/Render/RenderGeometry.h"

#include <vector>

enum class FillRule { winding, evenOdd };

class CanvasPath {
public:
    struct Step {
        // arc: v = centre x, centre y, radius, start angle, end angle (counter-clockwise in y-up
        // space); arcNegative the same turning clockwise; ellipse: v = x, y, width, height.
        enum class Kind { move, line, arc, arcNegative, ellipse, close } kind;
        double v[5] = {0, 0, 0, 0, 0};
    };

    void moveTo(CanvasPoint p);
    void lineTo(CanvasPoint p);
    // An arc about `center` from `startAngle` to `endAngle` (radians, counter-clockwise from the
    // x axis in y-up space); with `clockwise` the arc runs the other way, with decreasing angles
    // (cairo's arc_negative). Joins the current point with a line.
    void addArc(CanvasPoint center, double radius, double startAngle, double endAngle, bool clockwise);
    void addEllipse(CanvasRect rect);
    // A rounded rectangle as one closed subpath, counter-clockwise in y-up space; the radius is
    // kept within half the width and height.
    void addRoundedRect(CanvasRect rect, double radius);
    void closeSubpath();
    bool isEmpty() const { return steps_.empty(); }
    const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};
