// The night over the picture through the darkness mask: the tint in the colour blend mode, then
// black in the luminosity mode at `darkening`; or the contrast raised. `mode` (1 night, 2
// contrast) is a constant put before this text, so each program holds only its own path.

in vec2 texCoord;
uniform float darkening;
uniform float contrast;
uniform sampler2D picture;
uniform sampler2D darkness;
uniform sampler2D tint;
out vec4 result;

float raise(float v) { return floor(clamp((v - 0.5) * contrast + 0.5, 0.0, 1.0) * 255.0 + 0.5) / 255.0; }

void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);
    vec4 d = texelFetch(picture, at, 0);
    if (mode == 2) {
        if (d.a <= 0.0) { result = d; return; }
        vec3 straight = min(d.rgb / d.a, vec3(1.0));
        result = vec4(vec3(raise(straight.r), raise(straight.g), raise(straight.b)) * d.a, d.a);
        return;
    }
    if (mode == 0) { result = d; return; }
    float m = floor(texelFetch(darkness, at, 0).r * 255.0 + 0.5) / 255.0;
    if (m <= 0.0) { result = d; return; }
    vec4 s = texelFetch(tint, at, 0);
    vec3 dp = d.rgb;
    float ra = d.a;
    if (s.a > 0.0) {
        float as = s.a * m;
        vec3 straightS = s.rgb / s.a;
        vec3 straightD = d.a > 0.0 ? d.rgb / d.a : vec3(0.0);
        vec3 blended = setLum(straightS, lum(straightD));
        dp = (1.0 - as) * dp + (1.0 - d.a) * s.rgb * m + as * d.a * blended;
        ra = as + d.a - as * d.a;
    }
    float k = 1.0 - darkening * m;
    result = clamp(vec4(dp * k, ra + darkening * m * (1.0 - ra)), 0.0, 1.0);
}
