// The common records in batches: pictures, silhouettes, fills and light discs (a disc is the
// silhouette of its gradient picture), each a quad of the atlas with its own multiplier, colour
// and modes, so that a whole run of them is one draw. Without branches: a rasteriser that runs
// every path of a shader for every pixel (llvmpipe) pays only for this one. A silhouette whose
// colour is sampled from the pictures reads it here, once per corner, from where the shade pass
// left it (`shadeRun`: packed place and parts; 0 parts for none).
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in float multiplier;
layout(location = 3) in vec4 color;
layout(location = 4) in vec2 modes;
layout(location = 5) in vec2 shadeRun;
uniform vec2 size;
uniform sampler2D shade;
out vec2 texCoord;
flat out float pictureFactor;
flat out vec4 paint;
flat out vec2 mode;
void main() {
    texCoord = uv;
    pictureFactor = multiplier;
    paint = color;
    if (shadeRun.y > 0.0) {
        // The colour's own alpha here is the record's.
        vec4 s = sampledColor(shade, int(shadeRun.x), int(shadeRun.y));
        paint = vec4(s.rgb * s.a, s.a) * color.a;
    }
    mode = modes;
    gl_Position = vec4(position / size * 2.0 - 1.0, 0.0, 1.0);
}
