// The colour the shade pass left in a run of the shade picture (see ShadeRun in GLQuadBatch.h):
// `where` 1 + its first texel's place (row · 1024 + column), `parts` the sums after the own
// colour; straight colour and alpha. Put before the shaders that read sampled colours.
vec4 sampledColor(sampler2D shade, int where, int parts) {
    ivec2 first = ivec2((where - 1) % 1024, (where - 1) / 1024);
    vec4 total = vec4(0.0);
    for (int k = 1; k <= parts; ++k) total += texelFetch(shade, first + ivec2(k / 4, k % 4), 0);
    return total.a > 0.0 ? vec4(total.rgb / total.a, 1.0) : texelFetch(shade, first, 0);
}
