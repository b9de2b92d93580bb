#pragma once
// The editor's small named pictures that the model draws into thumbnails: "MissingThn" (a clip
// whose thumbnails are not made yet), "Text", "Container" and "Composition" (the kind pictures
// of title, container and composition clips), "kap" (screen-movie clips),
// "AudioThnBlack" (media with sound only). Our own art, drawn in
// code at 60 by 45 pixels so the program carries no binary for them. Safe to call from any thread.

#include <string>

#include <QImage>

// The picture of that name (ARGB32 premultiplied, 60 by 45), or a null image for another name.
QImage MRNamedImage(const std::string& name);
