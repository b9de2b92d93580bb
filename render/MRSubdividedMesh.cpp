/*
 * Cuts a clip's picture into a grid of separately placed quads and hands them over one at a time,
 * row by row. Collecting the cells and drawing them both run through the same walk, so they get
 * the same geometry.
 */
#include "render/MRSubdividedMesh.h"

#include "model/MRClip.h"

void forEachSubdividedCell(const _MRSubdivide& given, _MRSize size, const _MR4Corners& m,
                           const MRTextureWindow& win,
                           const std::function<void(const MRQuad&)>& take) {
    // The bounded values are used from here on; an empty grid yields no cells.
    const _MRSubdivide sub = MRBoundSubdivide(given);
    if (sub.rows == 0 || sub.cols == 0) return;
    const uint32_t rows = sub.rows, cols = sub.cols, d = sub.d;
    // The grid's spread, in unsigned arithmetic as the tile shifts below, halved so the grid
    // stays centred for every gap.
    const float offX = -float(uint32_t((cols - 1) * d)) / 2.0f;
    const float offY = -float(uint32_t((rows - 1) * d)) / 2.0f;
    const float W = float(size.width), H = float(size.height);
    const float tw = win.right - win.left, th = win.bottom - win.top;
    for (uint32_t r = 1; r <= rows; ++r) {
        for (uint32_t c = 1; c <= cols; ++c) {
            // Neighbours compute their common edge from the same fraction, so they meet exactly
            // when there is no gap: with W = 300 and 3 columns, cell 2 spans 100 to 200.
            const float x0 = W * (float(c - 1) / float(cols)), x1 = W * (float(c) / float(cols));
            const float y0 = H * (float(r - 1) / float(rows)), y1 = H * (float(r) / float(rows));
            // With 3 columns and d = 10, offX is -10 and the columns shift by -10, 0 and 10.
            const float gx = offX + float(uint32_t((c - 1) * d));
            const float gy = offY + float(uint32_t((r - 1) * d));
            const float tx0 = win.left + tw * float(c - 1) / float(cols);
            const float tx1 = win.left + tw * float(c) / float(cols);
            const float ty0 = win.top + th * float(r - 1) / float(rows);
            const float ty1 = win.top + th * float(r) / float(rows);
            // Each corner offset moves its vertex along one axis only, and applies in full to
            // every cell, not divided by the grid.
            take({{{tx0, ty0, x0 + gx, y0 + gy + float(m.m1)},
                   {tx0, ty1, x0 + gx + float(m.m2), y1 + gy},
                   {tx1, ty1, x1 + gx, y1 + gy - float(m.m3)},
                   {tx1, ty0, x1 + gx - float(m.m4), y0 + gy}}});
        }
    }
}

std::vector<MRQuad> subdividedMesh(const _MRSubdivide& sub, _MRSize size, const _MR4Corners& m,
                                   const MRTextureWindow& win) {
    std::vector<MRQuad> cells;
    forEachSubdividedCell(sub, size, m, win, [&](const MRQuad& cell) { cells.push_back(cell); });
    return cells;
}

void drawSubdividedMesh(const MRClip& clip, double t, const MRTextureWindow& window) {
    forEachSubdividedCell(clip.subdivide(t), clip.size(t), clip.fourCorners(), window,
                          MRClipGeometry::emitQuad);
}
