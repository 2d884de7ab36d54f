#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
uniform vec2 size;
out vec2 texCoord;
out vec2 pixel;
void main() {
    texCoord = uv;
    pixel = position;
    gl_Position = vec4(position / size * 2.0 - 1.0, 0.0, 1.0);
}
