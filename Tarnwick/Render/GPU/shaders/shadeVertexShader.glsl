#version 330 core
// The shade pass: for each silhouette whose colour is sampled, one instance, a quad over its run
// of the shade picture (`run`: first column and row, parts, rows of the sampled area per part;
// four texels high, see ShadeRun in GLQuadBatch.h). What to sample comes with the instance (see
// the fragment shader).
layout(location = 0) in ivec4 area;
layout(location = 1) in ivec2 origin;
layout(location = 2) in ivec4 run;
layout(location = 3) in ivec2 setup;  // the mode, the mask's rows that count
layout(location = 4) in vec4 place;
layout(location = 5) in vec4 ownColor;
uniform vec2 size;  // of the shade picture
flat out ivec4 sampled;
flat out ivec2 maskOrigin;
flat out ivec4 texels;
flat out int mode;
flat out int maskHeight;
flat out vec4 maskPlace;
flat out vec4 fallback;
void main() {
    sampled = area;
    maskOrigin = origin;
    texels = run;
    mode = setup.x;
    maskHeight = setup.y;
    maskPlace = place;
    fallback = ownColor;
    // The own colour and the parts, four to a column.
    vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    vec2 at = vec2(run.xy) + corner * vec2(float((run.z + 4) / 4), 4.0);
    gl_Position = vec4(at / size * 2.0 - 1.0, 0.0, 1.0);
}
