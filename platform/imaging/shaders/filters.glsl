// The per-pixel rules of the named filters. Colours are premultiplied (rgb already weighted by
// alpha) unless a name says straight; positions are in picture pixels, row 0 at the top.
// Every rule has a C++ twin in Reference.cpp that the tests hold it against.

const vec3 kLuma = vec3(0.2125, 0.7154, 0.0721);

vec4 straight(vec4 c) {
    return c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0);
}

vec4 premultiply(vec4 c) {
    return vec4(c.rgb * c.a, c.a);
}

// A turn of the colour about the grey axis; linear, so it works on premultiplied colour.
vec4 hueAdjust(vec4 c, float angle) {
    const float k = 0.57735026919;
    vec3 axis = vec3(k);
    float cs = cos(angle), sn = sin(angle);
    vec3 r = c.rgb * cs + cross(axis, c.rgb) * sn + axis * dot(axis, c.rgb) * (1.0 - cs);
    return vec4(clamp(r, 0.0, c.a), c.a);
}

vec4 colorControls(vec4 c, float saturation, float brightness, float contrast) {
    vec4 s = straight(c);
    vec3 v = mix(vec3(dot(s.rgb, kLuma)), s.rgb, saturation);
    v = (v + brightness - 0.5) * contrast + 0.5;
    return premultiply(vec4(clamp(v, 0.0, 1.0), s.a));
}

vec4 constantColor(vec4 straightColor) {
    return premultiply(clamp(straightColor, 0.0, 1.0));
}

vec4 differenceBlend(vec4 s, vec4 b) {
    return vec4(s.rgb + b.rgb - 2.0 * min(s.rgb * b.a, b.rgb * s.a), s.a + b.a - s.a * b.a);
}

// White where the largest channel of the (straight) colour reaches the threshold, else black.
vec4 threshold(vec4 c, float t) {
    vec3 v = straight(c).rgb;
    return max(v.r, max(v.g, v.b)) >= t ? vec4(1.0) : vec4(0.0, 0.0, 0.0, 1.0);
}

// White, as opaque as the picture is bright.
vec4 maskToAlpha(vec4 c) {
    return vec4(clamp(dot(c.rgb, kLuma), 0.0, 1.0));
}

vec4 sourceAtop(vec4 s, vec4 b) {
    return s * b.a + b * (1.0 - s.a);
}

vec4 sourceIn(vec4 s, vec4 b) {
    return s * b.a;
}

vec4 sourceOut(vec4 s, vec4 b) {
    return s * (1.0 - b.a);
}

vec4 posterize(vec4 c, float levels) {
    float L = max(floor(levels), 2.0);
    vec4 s = straight(c);
    vec3 v = min(floor(s.rgb * L), L - 1.0) / (L - 1.0);
    return premultiply(vec4(v, s.a));
}

// Share of a halftone cell covered by the dot of one ink at `value`: a round dot whose area is
// the value, its edge softened over `softness` of the cell.
float halftoneDot(vec2 p, vec2 center, float width, float angle, float value, float softness) {
    float v = clamp(value, 0.0, 1.0);
    if (v <= 0.0) return 0.0;
    float cs = cos(angle), sn = sin(angle);
    vec2 d = p - center;
    vec2 q = vec2(cs * d.x + sn * d.y, -sn * d.x + cs * d.y) / max(width, 1.0);
    float dist = length(fract(q) - 0.5);
    return clamp((sqrt(v / 3.14159265) - dist) / softness + 0.5, 0.0, 1.0);
}

// Four inks (cyan, magenta, yellow, black) screened at angle + 15, 75, 0 and 45 degrees; black
// replaces `gcr` of the grey part and takes `ucr` of it out of the other inks.
vec4 cmykHalftone(vec4 c, vec2 p, vec2 center, float width, float angle, float sharpness,
                  float gcr, float ucr) {
    vec4 s = straight(c);
    vec3 cmy = 1.0 - s.rgb;
    float k = min(cmy.r, min(cmy.g, cmy.b)) * clamp(gcr, 0.0, 1.0);
    cmy = clamp(cmy - k * clamp(ucr, 0.0, 1.0), 0.0, 1.0);
    float soft = max(1.0 - sharpness, 0.02);
    const float deg = 0.01745329252;
    float dc = halftoneDot(p, center, width, angle + 15.0 * deg, cmy.r, soft);
    float dm = halftoneDot(p, center, width, angle + 75.0 * deg, cmy.g, soft);
    float dy = halftoneDot(p, center, width, angle, cmy.b, soft);
    float dk = halftoneDot(p, center, width, angle + 45.0 * deg, k, soft);
    return premultiply(vec4((1.0 - vec3(dc, dm, dy)) * (1.0 - dk), s.a));
}

// The Gaussian blur's passes are written by Renderer.cpp; their weights come as values.

vec4 unsharpMask(vec4 c, vec4 blurred, float intensity) {
    float a = clamp(c.a + intensity * (c.a - blurred.a), 0.0, 1.0);
    return vec4(clamp(c.rgb + intensity * (c.rgb - blurred.rgb), 0.0, a), a);
}

// Sobel gradient of each channel (a unit step gives 1) times intensity; the alpha stays.
vec4 edges(sampler2DRect t, vec2 p, float intensity) {
    vec3 tl = texture2DRect(t, p + vec2(-1.0, -1.0)).rgb, tc = texture2DRect(t, p + vec2(0.0, -1.0)).rgb;
    vec3 tr = texture2DRect(t, p + vec2(1.0, -1.0)).rgb, ml = texture2DRect(t, p + vec2(-1.0, 0.0)).rgb;
    vec3 mr = texture2DRect(t, p + vec2(1.0, 0.0)).rgb, bl = texture2DRect(t, p + vec2(-1.0, 1.0)).rgb;
    vec3 bc = texture2DRect(t, p + vec2(0.0, 1.0)).rgb, br = texture2DRect(t, p + vec2(1.0, 1.0)).rgb;
    float a = texture2DRect(t, p).a;
    vec3 gx = (tr + 2.0 * mr + br - tl - 2.0 * ml - bl) * 0.25;
    vec3 gy = (bl + 2.0 * bc + br - tl - 2.0 * tc - tr) * 0.25;
    return vec4(min(sqrt(gx * gx + gy * gy) * intensity, a), a);
}
