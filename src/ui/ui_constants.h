#pragma once
// Everything a window needs for the program's look, in one include: the theme (palette, fonts,
// style sheet, widget helpers), the resources (asset paths, display font file, icons, window
// icon) and Lanczos image resampling.

#include "image_resample.h"
#include "resources.h"
#include "theme.h"
