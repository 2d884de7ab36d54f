#version 330 core
// The colour a silhouette takes from what lies under it, worked out where the pictures are, into
// its run of the shade picture, which the silhouette's own draw then adds up (nothing comes back
// to the processor): the run's first texel is the silhouette's own colour, each of the others a
// part of the sampled one, as (colour · count, count). Mode 1: the mean darkness under the mask's
// covered pixels (the own colour where it covers none), each part a few rows of the sampled area,
// so that neighbouring fragments share the work; mode 2: the tint at one pixel, one part.
// `sampled` (x0, y0, x1, y1) is in the source's pixels, rows from the bottom; the mask's top-left
// pixel lies at `maskPlace` in its atlas page.
uniform sampler2D source;
uniform sampler2D mask;
flat in ivec4 sampled;
flat in ivec2 maskOrigin;  // the silhouette's left and bottom
flat in ivec4 texels;      // the run's first column and row, its parts, rows per part
flat in int mode;
flat in int maskHeight;    // the rows of the mask that count
flat in vec4 maskPlace;    // u0, v0, u1, v1
flat in vec4 fallback;
out vec4 result;
void main() {
    ivec2 at = ivec2(gl_FragCoord.xy) - texels.xy;
    int part = at.x * 4 + at.y;
    if (part == 0) {
        result = fallback;
        return;
    }
    if (part > texels.z) {
        result = vec4(0.0);
        return;
    }
    if (mode == 2) {
        result = vec4(texelFetch(source, sampled.xy, 0).rgb, 1.0);
        return;
    }
    // The mask's pixels on its page: its top-left one, then rows downwards.
    ivec2 corner = ivec2(maskPlace.xy * vec2(textureSize(mask, 0)) + 0.5);
    int y0 = sampled.y + (part - 1) * texels.w;
    int y1 = min(y0 + texels.w, sampled.w);
    float sum = 0.0;
    float count = 0.0;
    for (int y = y0; y < y1; ++y) {
        ivec2 pixel = corner + ivec2(sampled.x - maskOrigin.x, maskHeight - 1 - (y - maskOrigin.y));
        for (int x = sampled.x; x < sampled.z; ++x, ++pixel.x) {
            if (texelFetch(mask, pixel, 0).a == 0.0) continue;
            sum += texelFetch(source, ivec2(x, y), 0).r;
            count += 1.0;
        }
    }
    result = vec4(vec3(sum), count);
}
