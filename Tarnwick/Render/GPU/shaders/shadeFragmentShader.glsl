#version 330 core
// The colour a silhouette takes from what lies under it, worked out where the pictures are, into
// one pixel that the silhouette's own draw then reads (nothing comes back to the processor):
// mode 1 the mean darkness under the mask's covered pixels (`fallback` where it covers none),
// mode 2 the tint at one pixel. `area` (x0, y0, x1, y1) is in the source's pixels, rows from the
// bottom; the mask's pixel (column, row from the top) lies at `maskPlace` in its atlas page.
uniform sampler2D source;
uniform sampler2D mask;
uniform int mode;
uniform ivec4 area;
uniform ivec2 origin;     // the silhouette's left and bottom
uniform int maskHeight;   // the rows of the mask that count
uniform vec4 maskPlace;   // u0, v0, u1, v1
uniform vec2 maskSize;    // the mask's own width and height
uniform vec4 fallback;
out vec4 result;
void main() {
    if (mode == 2) {
        result = vec4(texelFetch(source, area.xy, 0).rgb, 1.0);
        return;
    }
    float sum = 0.0;
    float count = 0.0;
    for (int y = area.y; y < area.w; ++y)
        for (int x = area.x; x < area.z; ++x) {
            vec2 cell = vec2(float(x - origin.x), float(maskHeight - 1 - (y - origin.y))) + 0.5;
            vec2 uv = maskPlace.xy + cell / maskSize * (maskPlace.zw - maskPlace.xy);
            if (textureLod(mask, uv, 0.0).a == 0.0) continue;
            sum += texelFetch(source, ivec2(x, y), 0).r;
            count += 1.0;
        }
    result = count > 0.0 ? vec4(vec3(sum / count), 1.0) : fallback;
}
