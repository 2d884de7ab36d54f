// The rarer records one at a time: the source (a picture, a colour, the kept snapshot), its coverage (the picture's
// alpha, an ellipse, a light disc) and the blend. Normal and copy go through fixed-function
// blending with a second output as the destination factor; darken and colour read the
// destination from a scratch copy and write the result.

in vec2 texCoord;
in vec2 pixel;
uniform int paint;       // 0 image, 1 silhouette, 2 fill, 3 ellipse, 4 backdrop, 5 disc
uniform int blend;       // 0 normal, 1 copy, 2 darken, 3 color
uniform bool clipToImage;
uniform vec4 color;      // premultiplied, with the record's alpha
uniform float alpha;
uniform vec2 size;
uniform vec4 shape;      // ellipse rectangle, or disc (cx, cy, r, squash)
uniform float inner;     // the disc gradient's inner stop
uniform sampler2D image;
uniform sampler2D snapshot;
uniform sampler2D scratch;
uniform ivec2 shadeRun;  // parts above 0: the colour is the one the shade pass left there
uniform sampler2D shade;
layout(location = 0, index = 0) out vec4 result;
layout(location = 0, index = 1) out vec4 factor;


void main() {
    vec4 source = color;
    if (shadeRun.y > 0) {
        vec4 s = sampledColor(shade, shadeRun.x, shadeRun.y);
        source = vec4(s.rgb * s.a * alpha, s.a * alpha);
    }
    float coverage = 1.0;
    if (paint == 0) {
        source = texture(image, texCoord) * alpha;
        if (clipToImage) coverage = texture(image, texCoord).a;
    } else if (paint == 1) {
        coverage = texture(image, texCoord).a;
    } else if (paint == 3) {
        vec2 d = (pixel - (shape.xy + shape.zw * 0.5)) / (shape.zw * 0.5);
        coverage = dot(d, d) <= 1.0 ? 1.0 : 0.0;
    } else if (paint == 4) {
        source = texture(snapshot, pixel / size) * alpha;
        coverage = texture(image, texCoord).a;
    } else if (paint == 5) {
        // The 400-pixel gradient picture of the software renderer, sampled at its pixel centres.
        float r = shape.z;
        vec2 user = vec2(pixel.x, shape.y + (pixel.y - shape.y) / shape.w);
        vec2 cell = (user - (shape.xy - r)) / (2.0 * r) * 400.0;
        if (cell.x < 0.0 || cell.y < 0.0 || cell.x >= 400.0 || cell.y >= 400.0) {
            coverage = 0.0;
        } else {
            float t = length(floor(cell) + 0.5 - 200.0) / 200.0;
            coverage = t <= inner ? 1.0 : (t >= 1.0 ? 0.0 : 1.0 - (t - inner) / (1.0 - inner));
            coverage = floor(coverage * 255.0 + 0.5) / 255.0;
        }
    }
    if (blend == 0) {
        result = source * coverage;
        factor = vec4(result.a);
    } else if (blend == 1) {
        result = source * coverage;
        factor = vec4(coverage);
    } else {
        vec4 s = source * coverage;
        vec4 d = texelFetch(scratch, ivec2(gl_FragCoord.xy), 0);
        vec3 ss = s.a > 0.0 ? s.rgb / s.a : vec3(0.0);
        vec3 ds = d.a > 0.0 ? d.rgb / d.a : vec3(0.0);
        vec3 b = blend == 2 ? min(ss, ds) : setLum(ss, lum(ds));
        result = vec4((1.0 - s.a) * d.rgb + (1.0 - d.a) * s.rgb + s.a * d.a * b, s.a + d.a - s.a * d.a);
        factor = vec4(1.0);
    }
}
