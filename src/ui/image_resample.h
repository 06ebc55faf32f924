#pragma once
// Image scaling for icons and the panel's logo: a separable Lanczos filter, sharper than Qt's
// smooth scaling when small pictures are made from large ones.

#include <QImage>

namespace vexmir {

// The image resampled to width x height with a Lanczos filter (a = 3), in premultiplied alpha
// so that transparent pixels do not darken the edges; returned as 8-bit RGBA. A null image or
// a non-positive size gives a null image.
QImage lanczos_resample(const QImage& source, int width, int height);

}  // namespace vexmir
