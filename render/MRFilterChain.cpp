#include "render/MRFilterChain.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>

#include "model/MRClip.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/System.h"
#include "platform/gl/Framebuffer.h"
#include "platform/imaging/CpuBlur.h"
#include "platform/imaging/ImageNode.h"
#include "platform/media/PictureData.h"
#include "render/MRCanvasResources.h"

using mirelo::imaging::Filter;
using mirelo::imaging::filterDefs;
using mirelo::imaging::Image;
using mirelo::imaging::Rect;

namespace {

bool neutral(const _MRFilters& f) {
    return f.hue == 0 && f.saturation == 100 && f.brightness == 0 && f.contrast == 100 &&
           f.sharpness == 0;
}

// One named filter over `input` with its values; a null picture when the name is unknown.
Image run(const char* name, const Image& input,
          std::initializer_list<std::pair<const char*, float>> values = {},
          std::initializer_list<std::pair<const char*, Image>> images = {}) {
    std::unique_ptr<Filter> filter = Filter::withName(name);
    if (!filter) return Image();
    filter->setDefaults();
    filter->setImage("inputImage", input);
    for (const auto& [key, v] : values) filter->setValue(key, v);
    for (const auto& [key, image] : images) filter->setImage(key, image);
    return filter->outputImage();
}

const char* const kFilterRules =
#include "platform/imaging/FilterShaders.inc"
    ;

// The picture's filtered colour at a texel is worked out as the filter slot would hold it
// (straight colour in whole levels), then modulated by the vertex colour as a slot's picture
// is. Between texels, the levels of the four around are mixed as the rasteriser mixes a
// slot's 8-bit texels: weights of 0 to 255 in 1/256 from the place rounded to 1/256 (never
// stretched to 256), each lerp rounded to a whole level; so a threshold or a key cut between texels
// falls where the slot's picture has it. The slot's texels beyond the picture are clear; its first
// ones repeat at its edges.
const char* const kFoldedMain = R"glsl(
uniform sampler2DRect picture;
uniform vec4 uSize;  // the picture's width and height, then the slot's
uniform float uHueAngle;
uniform vec4 uControls, uKeyColour, uKey, uLevels;

vec4 wholeLevels(vec4 c) {
    return floor(c * 255.0 + 0.5) * (1.0 / 255.0);
}

// The filtered straight colour of texel t, in levels 0 to 255.
vec4 filteredTexel(vec2 t) {
#ifndef NEAREST
    // Between texels, those read may lie past the picture (texel for pixel they never do).
    t = clamp(t, vec2(0.0), uSize.zw - 1.0);
    if (t.x >= uSize.x || t.y >= uSize.y) return vec4(0.0);
#endif
    vec4 c = premultiply(texture2DRect(picture, t + 0.5));
#ifdef HUE
    // The pass's own rule, its sine and cosine worked out here: the same turn as a matrix made
    // on the processor rounds differently and moved some levels by one, for no time saved.
    c = hueAdjust(c, uHueAngle);
#endif
#ifdef CONTROLS
    c = colorControls(c, uControls.x, uControls.y, uControls.z);
#endif
#ifdef KEYING
#if defined(HUE) || defined(CONTROLS)
    c = wholeLevels(c);  // the picture the key is measured on is kept once, in whole levels
#endif
    vec4 d = differenceBlend(c, constantColor(uKeyColour));
    c = sourceIn(c, maskToAlpha(threshold(d, uKey.x)));
#endif
#ifdef POSTERIZE
    c = posterize(c, uLevels.x);
#endif
    return floor(straight(c) * 255.0 + 0.5);
}

vec4 lerpLevels(float w, vec4 a, vec4 b) {
    return a + floor((w * (b - a) + 128.0) * (1.0 / 256.0));
}

void main() {
#ifdef NEAREST
    vec4 c = filteredTexel(floor(gl_TexCoord[0].st));
#else
    vec2 q = floor(gl_TexCoord[0].st * 256.0 + 0.5) - 128.0;
    vec2 i = floor(q * (1.0 / 256.0));
    vec2 w = q - i * 256.0;  // 0 to 255, used as they are: 255 takes 255/256 of the next texel
    vec4 c = lerpLevels(w.y,
                        lerpLevels(w.x, filteredTexel(i), filteredTexel(i + vec2(1.0, 0.0))),
                        lerpLevels(w.x, filteredTexel(i + vec2(0.0, 1.0)),
                                   filteredTexel(i + vec2(1.0, 1.0))));
#endif
    gl_FragColor = gl_Color * (c * (1.0 / 255.0));
}
)glsl";

enum FoldedSteps { kHue = 1, kControls = 2, kKeying = 4, kPosterize = 8, kNearest = 16 };

int foldedKey(const MRFilterPlan& plan, bool nearest) {
    return (plan.hue ? kHue : 0) | (plan.colourControls ? kControls : 0) |
           (plan.keying ? kKeying : 0) | (plan.effect ? kPosterize : 0) | (nearest ? kNearest : 0);
}

// The posterize filter's own number of levels, which the chain leaves as it is.
float posterizeLevels() {
    static const float levels = [] {
        for (const auto& def : filterDefs())
            if (def.name == "CIColorPosterize")
                for (const auto& input : def.inputs)
                    if (input.key == "inputLevels") return input.defaultValue[0];
        return 6.0f;
    }();
    return levels;
}

bool posterizes(const MRFilterPlan& plan) {
    return plan.effect && std::string(plan.effect) == "CIColorPosterize";
}

// Whether the plan's posterize comes right after its hue and colour controls (or first), so
// that it is worked out with them wherever they are.
bool posterizeFollowsColour(const MRFilterPlan& plan) {
    return posterizes(plan) && !plan.mask && plan.sharpen == MRFilterPlan::Sharpen::None &&
           !plan.keying;
}

}  // namespace

bool MRFilterPlan::pointWise() const {
    return !mask && sharpen == Sharpen::None && (!effect || posterizes(*this));
}

bool MRFilterPlan::wanted(const MRClip& clip, const _MRFilters& filters) {
    return !clip.maskImagePath().empty() || !neutral(filters) || clip.isKeyingEnabled() ||
           clip.specialEffect() != 0;
}

MRFilterPlan MRFilterPlan::forClip(const MRClip& clip, const _MRFilters& f) {
    MRFilterPlan plan;
    plan.mask = !clip.maskImagePath().empty();
    plan.hue = f.hue != 0;
    plan.hueAngle = float(f.hue) / 100.0f;
    plan.colourControls = !(f.saturation == 100 && f.brightness == 0 && f.contrast == 100);
    plan.saturation = float(f.saturation) / 100.0f;
    plan.brightness = float(f.brightness) / 100.0f;
    plan.contrast = float(f.contrast) / 100.0f;
    if (f.sharpness > 0) {
        plan.sharpen = Sharpen::Unsharp;
        plan.sharpenIntensity = float(f.sharpness) / 100.0f;
        plan.sharpenRadius = 2.5f;
    } else if (f.sharpness < 0) {
        plan.sharpen = Sharpen::Blur;
        plan.sharpenRadius = float(f.sharpness) / -20.0f;
    }
    plan.keying = clip.isKeyingEnabled();
    plan.keyThreshold = float(clip.keyingTolerance()) * 0.01f;
    plan.keyColour = clip.keyingRGBA();
    switch (clip.specialEffect()) {
        case 1:
            plan.effect = "CICMYKHalftone";
            break;
        case 2:
            plan.effect = "CIColorPosterize";
            break;
        case 3:
            plan.effect = "CIEdges";
            plan.effectIntensity = 10.0f;
            break;
        default:
            break;
    }
    return plan;
}

std::vector<std::string> MRFilterPlan::filterNames() const {
    std::vector<std::string> names;
    if (mask) names.push_back("CISourceOutCompositing");
    if (hue) names.push_back("CIHueAdjust");
    if (colourControls) names.push_back("CIColorControls");
    if (sharpen == Sharpen::Unsharp) names.push_back("CIUnsharpMask");
    if (sharpen == Sharpen::Blur) names.push_back("CIGaussianBlur");
    if (keying)
        for (const char* n : {"CIConstantColorGenerator", "CIDifferenceBlendMode",
                              "ThresholdFilter", "CIMaskToAlpha", "CISourceInCompositing"})
            names.push_back(n);
    if (effect) names.push_back(effect);
    return names;
}

_MRFloatSize MRFitToFilterSlot(_MRFloatSize picture, int32_t counter, int W, int H) {
    float w = picture.width, h = picture.height;
    if (!(w > 0) || !(h > 0)) return {0, 0};
    const float a = w / h;
    const float LW = float(counter >= 4 ? W / 2 : W), LH = float(counter >= 4 ? H / 2 : H);
    if (w > LW) {
        w = LW;
        h = LW / a;
    }
    if (h > LH) {
        h = LH;
        w = LH * a;
    }
    return {w, h};
}

MRImagingFilterChain::MRImagingFilterChain() {
    mirelo::imaging::Renderer::installAvailabilityProbe();
}

bool MRImagingFilterChain::needsFilterChain(const MRClip& clip, const _MRFilters& filters) const {
    return MRFilterPlan::wanted(clip, filters) && mirelo::isSystem104OrLater();
}

bool MRImagingFilterChain::keepsOpacity(const MRClip& clip, const _MRFilters& filters) const {
    // Hue keeps each pixel's alpha, and so do colour controls and posterize; the fit to the
    // slot keeps a picture it does not shrink whole.
    const MRFilterPlan plan = MRFilterPlan::forClip(clip, filters);
    return !plan.mask && plan.sharpen == MRFilterPlan::Sharpen::None && !plan.keying &&
           (!plan.effect || posterizes(plan));
}

namespace {

// A mask takes the picture away where it is opaque. One with no transparency at all (a
// greyscale scan, a picture drawn without alpha) would take the whole picture: its brightness
// stands for its transparency instead, white letting the picture through and black taking it.
void brightnessAsTransparency(mirelo::media::DecodedPicture& picture) {
    std::vector<uint8_t>& argb = picture.rgba;
    for (size_t i = 0; i + 3 < argb.size(); i += 4)
        if (argb[i] != 255) return;
    for (size_t i = 0; i + 3 < argb.size(); i += 4) {
        const unsigned luma =
            (299u * argb[i + 1] + 587u * argb[i + 2] + 114u * argb[i + 3] + 500u) / 1000u;
        argb[i] = uint8_t(255u - luma);
    }
}

}  // namespace

Image MRImagingFilterChain::maskImage(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    const int64_t modified = info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
    const int64_t size = info.exists() ? info.size() : -1;
    Mask& mask = mMasks[path];
    if (mask.modified != modified || mask.size != size) {
        mask.modified = modified;
        mask.size = size;
        // Masks are TIFF pictures: read by the media layer, whatever image plugins Qt has.
        mirelo::media::DecodedPicture picture;
        mask.readable = mirelo::media::readPictureFile(path, mirelo::media::PixelFormat::ARGB,
                                                       mirelo::media::kMaxPictureSide, picture);
        if (mask.readable) brightnessAsTransparency(picture);
        mask.readable = mask.readable &&
                        mask.texture.upload(mirelo::gl::PixelLayout::ARGB32, picture.rgba.data(),
                                            picture.width, picture.height, picture.width * 4);
        if (!mask.readable)
            mirelo::logf(
                "MRFilterChain: mask %s could not be read; the picture is shown without it",
                path.c_str());
    }
    if (!mask.readable) return Image();
    return Image::fromTexture(mask.texture.name(), float(mask.texture.width()),
                              float(mask.texture.height()));
}

Image MRImagingFilterChain::apply(const MRFilterPlan& plan, Image picture,
                                  const std::string& maskPath) {
    const Rect extent = picture.extent();
    if (plan.mask) {
        const Image mask = maskImage(maskPath);
        if (!mask.isNull()) {
            // The mask is stretched over the whole picture; the picture stays where it is clear.
            const Rect m = mask.extent();
            const Image scaled =
                mask.transformed(extent.width / m.width, 0, 0, extent.height / m.height, 0, 0);
            picture =
                run("CISourceOutCompositing", picture, {}, {{"inputBackgroundImage", scaled}});
        }
    }
    if (plan.hue) picture = run("CIHueAdjust", picture, {{"inputAngle", plan.hueAngle}});
    if (plan.colourControls)
        picture = run("CIColorControls", picture,
                      {{"inputSaturation", plan.saturation},
                       {"inputBrightness", plan.brightness},
                       {"inputContrast", plan.contrast}});
    if (plan.sharpen == MRFilterPlan::Sharpen::Unsharp)
        picture =
            run("CIUnsharpMask", picture,
                {{"inputIntensity", plan.sharpenIntensity}, {"inputRadius", plan.sharpenRadius}});
    else if (plan.sharpen == MRFilterPlan::Sharpen::Blur)
        picture = run("CIGaussianBlur", picture, {{"inputRadius", plan.sharpenRadius}});
    if (plan.keying && !picture.isNull()) {
        std::unique_ptr<Filter> plane = Filter::withName("CIConstantColorGenerator");
        plane->setValue("inputColor", plan.keyColour);
        const Image key = plane->outputImage().cropped(extent);
        const Image difference =
            run("CIDifferenceBlendMode", picture, {}, {{"inputBackgroundImage", key}});
        const Image far =
            run("ThresholdFilter", difference, {{"inputThreshold", plan.keyThreshold}})
                .cropped(extent);
        const Image mask = run("CIMaskToAlpha", far);
        // The picture is kept only where its colour is far enough from the key. (Source-atop
        // would also lay the mask's white into the picture's transparent parts.)
        picture = run("CISourceInCompositing", picture, {}, {{"inputBackgroundImage", mask}});
    }
    if (plan.effect) {
        picture = plan.effectIntensity > 0
                      ? run(plan.effect, picture, {{"inputIntensity", plan.effectIntensity}})
                      : run(plan.effect, picture);
    }
    return picture;
}

void MRImagingFilterChain::runFilterChain(MRDrawState& state, MRCanvasResources& resources) {
    MRPictureState& p = state.picture;
    const bool aux = p.auxPass;
    const GLuint source = aux ? p.auxTexture : p.mainTexture;
    const bool hasSource = aux ? p.hasAux : p.hasMain;
    const _MRFloatSize size{float(aux ? p.auxWidth : p.mainWidth),
                            float(aux ? p.auxHeight : p.mainHeight)};
    const int32_t counter = state.filterSlotCounter++;
    const mirelo::gl::Framebuffer& slot = resources.filterSlot(counter);

    const _MRFloatSize fitted =
        MRFitToFilterSlot(size, counter, state.movieWidth, state.movieHeight);
    if (aux) p.previousFittedSize = p.fittedSize;
    p.fittedSize = fitted;
    if (aux) p.auxFittedSize = fitted;
    p.filtered = true;

    bool drawn = false;
    if (hasSource && slot.isValid() && fitted.width >= 1 && fitted.height >= 1) {
        MRFilterPlan plan = MRFilterPlan::forClip(*state.clip, state.filtersAtT);
        if (p.preBlurred && !aux) plan.sharpen = MRFilterPlan::Sharpen::None;
        if (p.preColoured && !aux) {
            plan.hue = plan.colourControls = false;
            if (posterizeFollowsColour(plan)) plan.effect = nullptr;
        }
        if (fold(state, plan, slot, size)) return;
        glPushAttrib(GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT);
        {
            mirelo::gl::FramebufferBindingGuard binding;
            slot.bind();
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glPopAttrib();
        const Image picture = apply(plan, Image::fromTexture(source, size.width, size.height),
                                    state.clip->maskImagePath());
        drawn = !picture.isNull() &&
                mRenderer.draw(picture, slot, Rect{0, 0, fitted.width, fitted.height},
                               Rect{0, 0, size.width, size.height});
    }
    // Back on the visit's target (never left: the guard and the renderer restore it), the
    // slot's texture is the picture.
    glBindTexture(GL_TEXTURE_RECTANGLE, slot.texture());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (aux) {
        p.auxTexture = slot.texture();
        p.auxMade = true;
        p.hasAux = drawn;
    } else {
        p.mainTexture = slot.texture();
        p.hasMain = drawn;
    }
}

float MRImagingFilterChain::blurBeforeUpload(const MRDrawState& state, _MRFloatSize size) const {
    const MRClip& clip = *state.clip;
    // Pictures that lie in memory before their upload: movies', stills' and titles'.
    const int16_t kind = clip.type();
    if (!mBlurBeforeUpload || state.picture.auxPass || state.trackZone || clip.model() ||
        (kind != MRClipTypeVideo && kind != MRClipTypeStill && kind != MRClipTypeBigStill))
        return 0;
    // Only a blur that comes first: a mask, hue or colour controls run before it.
    const MRFilterPlan plan = MRFilterPlan::forClip(clip, state.filtersAtT);
    if (plan.sharpen != MRFilterPlan::Sharpen::Blur || plan.mask || plan.hue ||
        plan.colourControls || !(plan.sharpenRadius <= mirelo::imaging::CpuBlur::kMaxSigma))
        return 0;
    // A picture the slot would shrink is blurred at its own size and then shrunk, by the passes.
    const _MRFloatSize fitted =
        MRFitToFilterSlot(size, state.filterSlotCounter, state.movieWidth, state.movieHeight);
    if (fitted.width != size.width || fitted.height != size.height) return 0;
    return plan.sharpenRadius;
}

mirelo::imaging::ColourSteps MRImagingFilterChain::colourBeforeUpload(const MRDrawState& state,
                                                                      bool opaque) const {
    const MRClip& clip = *state.clip;
    if (!mFolding || !mColourBeforeUpload || state.picture.auxPass || state.trackZone ||
        clip.model() || (clip.type() != MRClipTypeVideo && clip.type() != MRClipTypeStill))
        return {};
    // Only steps that come first: a mask runs before them.
    const MRFilterPlan plan = MRFilterPlan::forClip(clip, state.filtersAtT);
    if (plan.mask) return {};
    // A posterize right after them is worked out with them, on their colour before rounding, as
    // the passes run the three in one. Other steps after them start from the coloured picture
    // as the passes keep it: premultiplied whole levels. Uploaded, it is straight whole levels,
    // which is the same picture only where every pixel is opaque (elsewhere a level of a nearly
    // clear pixel's straight colour would move a key's cut or a posterized level).
    const bool posterize = posterizeFollowsColour(plan);
    if (!opaque && !posterize &&
        (plan.sharpen != MRFilterPlan::Sharpen::None || plan.keying || plan.effect))
        return {};
    mirelo::imaging::ColourSteps steps;
    steps.hue = plan.hue;
    steps.hueAngle = plan.hueAngle;
    steps.controls = plan.colourControls;
    steps.saturation = plan.saturation;
    steps.brightness = plan.brightness;
    steps.contrast = plan.contrast;
    steps.posterize = posterize;
    steps.levels = posterizeLevels();
    return steps;
}

std::shared_ptr<mirelo::media::PictureWork> MRImagingFilterChain::colourAhead(const MRClip& clip,
                                                                              double t) const {
    // The main picture of a plain visit at t, as the compositor makes it.
    MRDrawState state;
    state.clip = const_cast<MRClip*>(&clip);
    state.t = t;
    state.filtersAtT = clip.filters(t);
    if (!needsFilterChain(clip, state.filtersAtT)) return nullptr;
    const mirelo::imaging::ColourSteps forOpaque = colourBeforeUpload(state, true);
    const mirelo::imaging::ColourSteps forAlpha = colourBeforeUpload(state, false);
    if (!forOpaque.any() && !forAlpha.any()) return nullptr;
    return std::make_shared<MRColouredAhead>(forOpaque, forAlpha, mColouredStores);
}

bool MRImagingFilterChain::coloursWholeBeforeUpload(const MRClip& clip,
                                                    const _MRFilters& filters) const {
    // Steps that keep opacity are hue, colour controls and posterize alone, all worked out
    // before the upload when they lead.
    return mFolding && mColourBeforeUpload && needsFilterChain(clip, filters) &&
           keepsOpacity(clip, filters);
}

bool MRImagingFilterChain::blursWholeBeforeUpload(const MRClip& clip,
                                                  const _MRFilters& filters) const {
    if (!mBlurBeforeUpload || !needsFilterChain(clip, filters)) return false;
    const MRFilterPlan plan = MRFilterPlan::forClip(clip, filters);
    return plan.sharpen == MRFilterPlan::Sharpen::Blur && !plan.mask && !plan.hue &&
           !plan.colourControls && !plan.keying && !plan.effect &&
           plan.sharpenRadius <= mirelo::imaging::CpuBlur::kMaxSigma;
}

bool MRImagingFilterChain::fold(MRDrawState& state, const MRFilterPlan& plan,
                                const mirelo::gl::Framebuffer& slot, _MRFloatSize size) {
    MRPictureState& p = state.picture;
    const MRClip& clip = *state.clip;
    // Only a plain main picture drawn whole by the compositor's own quad, at its size in the
    // slot (a picture the slot would shrink is drawn from the shrunk one).
    const int16_t kind = clip.type();
    if (!mFolding || p.auxPass || state.trackZone || !plan.pointWise() || clip.model() ||
        (kind != MRClipTypeVideo && kind != MRClipTypeStill && kind != MRClipTypeScreenMovie) ||
        p.fittedSize.width != size.width || p.fittedSize.height != size.height)
        return false;
    // Both ways of sampling are built now, never during the picture's draw.
    if (!foldedProgram(plan, true) || !foldedProgram(plan, false)) return false;
    mFoldedPlan = plan;
    mFoldedSize[0] = size.width;
    mFoldedSize[1] = size.height;
    mFoldedSize[2] = float(slot.width());
    mFoldedSize[3] = float(slot.height());
    p.folded = true;
    return true;
}

const MRImagingFilterChain::FoldedProgram* MRImagingFilterChain::foldedProgram(
    const MRFilterPlan& plan, bool nearest) {
    const int key = foldedKey(plan, nearest);
    if (auto it = mFoldedPrograms.find(key); it != mFoldedPrograms.end()) return &it->second;
    if (mFoldedFailed.count(key)) return nullptr;
    std::string source = "#version 120\n#extension GL_ARB_texture_rectangle : enable\n";
    for (auto [bit, name] : {std::pair{kHue, "HUE"},
                             {kControls, "CONTROLS"},
                             {kKeying, "KEYING"},
                             {kPosterize, "POSTERIZE"},
                             {kNearest, "NEAREST"}})
        if (key & bit) source += std::string("#define ") + name + "\n";
    source += kFilterRules;
    source += kFoldedMain;
    const GLuint program =
        mirelo::gl::makeProgram(nullptr, source.c_str(), "canvas: the folded filter program");
    if (!program) {
        mFoldedFailed[key] = true;
        return nullptr;
    }
    FoldedProgram& f = mFoldedPrograms[key];
    f.program = program;
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    glUseProgram(GLuint(previous));
    f.size = glGetUniformLocation(program, "uSize");
    f.hue = glGetUniformLocation(program, "uHueAngle");
    f.controls = glGetUniformLocation(program, "uControls");
    f.keyColour = glGetUniformLocation(program, "uKeyColour");
    f.key = glGetUniformLocation(program, "uKey");
    f.levels = glGetUniformLocation(program, "uLevels");
    return &f;
}

bool MRImagingFilterChain::beginFolded(bool nearest) {
    // No step left (they were worked out before the upload): texel for pixel, the plain draw
    // is the picture the slot would show, without a program.
    if (nearest && foldedKey(mFoldedPlan, false) == 0) {
        mBoundFolded = nullptr;
        return true;
    }
    const FoldedProgram* f = foldedProgram(mFoldedPlan, nearest);
    if (!f) return false;
    const MRFilterPlan& plan = mFoldedPlan;
    glUseProgram(f->program);
    glUniform4fv(f->size, 1, mFoldedSize);
    glUniform1f(f->hue, plan.hueAngle);
    glUniform4f(f->controls, plan.saturation, plan.brightness, plan.contrast, 0);
    glUniform4fv(f->keyColour, 1, plan.keyColour.data());
    glUniform4f(f->key, plan.keyThreshold, 0, 0, 0);
    glUniform4f(f->levels, posterizeLevels(), 0, 0, 0);
    mBoundFolded = f;
    return true;
}

void MRImagingFilterChain::endFolded() {
    if (mBoundFolded) glUseProgram(0);
    mBoundFolded = nullptr;
}

void MRImagingFilterChain::releaseGPUResources() {
    for (auto& [key, f] : mFoldedPrograms) glDeleteProgram(f.program);
    mFoldedPrograms.clear();
    mFoldedFailed.clear();
    mBoundFolded = nullptr;
    mRenderer.release();
    for (auto& [path, mask] : mMasks) mask.texture.destroy();
    mMasks.clear();
}
