#version 330 core
// The common records in batches: pictures, silhouettes, fills and light discs (a disc is the
// silhouette of its gradient picture), each a quad of the atlas with its own multiplier, colour
// and modes, so that a whole run of them is one draw. Without branches: a rasteriser that runs
// every path of a shader for every pixel (llvmpipe) pays only for this one.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 multiplier;
layout(location = 3) in vec4 color;
layout(location = 4) in vec2 modes;
uniform vec2 size;
out vec2 texCoord;
flat out vec4 pictureFactor;
flat out vec4 paint;
flat out vec2 mode;
void main() {
    texCoord = uv;
    pictureFactor = multiplier;
    paint = color;
    mode = modes;
    gl_Position = vec4(position / size * 2.0 - 1.0, 0.0, 1.0);
}
