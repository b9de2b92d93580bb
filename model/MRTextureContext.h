#pragma once
// The canvas's OpenGL context as the model's track textures need it. The renderer installs
// its implementation when the canvas is made, so the model reaches the context without
// knowing the canvas; a test installs its own.

class MRTextureContext {
  public:
    virtual ~MRTextureContext() = default;
    // Makes the canvas's context current on this thread; false while there is none.
    virtual bool makeCurrent() = 0;

    static MRTextureContext* installed();            // null before the renderer installs one
    static void install(MRTextureContext* context);  // not owned; null uninstalls
};
