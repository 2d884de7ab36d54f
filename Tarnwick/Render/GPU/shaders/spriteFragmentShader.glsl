// source = picture × multiplier + colour (premultiplied); coverage = the picture's alpha for
// silhouettes (mode.x 1), else 1; copy (mode.y 1) replaces what lies under the coverage. Built in
// three kinds (KIND, defined before this text) since a software rasteriser pays for every
// operation at every pixel: plain pictures (the picture itself, blended over), the other normal
// records (blended over), and copies, which need the second output as the destination factor.

in vec2 texCoord;
flat in float pictureFactor;
flat in vec4 paint;
flat in vec2 mode;
uniform sampler2D atlas;
layout(location = 0, index = 0) out vec4 result;
#if KIND == 2
layout(location = 0, index = 1) out vec4 factor;
#endif
void main() {
    vec4 t = texture(atlas, texCoord);
#if KIND == 0
    result = t;
#else
    float coverage = mix(1.0, t.a, mode.x);
    result = (t * pictureFactor + paint) * coverage;
#endif
#if KIND == 2
    factor = mix(vec4(result.a), vec4(coverage), mode.y);
#endif
}
