// Lanczos resampling: a separable filter, one horizontal then one vertical pass, in
// premultiplied alpha.

#include "image_resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vexmir {
namespace {

constexpr double LANCZOS_A = 3.0;

double lanczos_kernel(double x) {
    x = std::fabs(x);
    if (x < 1e-9) return 1.0;
    if (x >= LANCZOS_A) return 0.0;
    const double px = std::numbers::pi * x;
    return LANCZOS_A * std::sin(px) * std::sin(px / LANCZOS_A) / (px * px);
}

// For each output sample along one axis: the first input sample it reads and its weights.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Taps> compute_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    // When shrinking, the kernel is widened so that every input sample contributes.
    const double filter_scale = std::max(1.0, scale);
    const double support = LANCZOS_A * filter_scale;
    std::vector<Taps> taps(out_size);
    for (int i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        int hi = std::min(in_size, static_cast<int>(std::ceil(centre + support)));
        Taps& t = taps[i];
        t.first = lo;
        double sum = 0.0;
        for (int j = lo; j < hi; ++j) {
            double w = lanczos_kernel((j + 0.5 - centre) / filter_scale);
            t.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        if (std::fabs(sum) < 1e-12) {
            // Cannot happen for a = 3, but a nearest sample is the safe answer.
            t.first = std::clamp(static_cast<int>(centre), 0, in_size - 1);
            t.weights.assign(1, 1.0f);
            continue;
        }
        for (float& w : t.weights) w = static_cast<float>(w / sum);
    }
    return taps;
}

}  // namespace

QImage lanczos_resample(const QImage& source, int width, int height) {
    if (source.isNull() || width <= 0 || height <= 0) return {};
    const QImage src = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int sw = src.width();
    const int sh = src.height();
    const auto x_taps = compute_taps(sw, width);
    const auto y_taps = compute_taps(sh, height);

    // Horizontal pass into a float buffer of sh rows by width columns, four channels each.
    std::vector<float> mid(static_cast<size_t>(sh) * width * 4, 0.0f);
    for (int y = 0; y < sh; ++y) {
        const uchar* row = src.constScanLine(y);
        float* out = &mid[static_cast<size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            const Taps& t = x_taps[x];
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const uchar* p = row + (t.first + static_cast<int>(k)) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
            }
            for (int c = 0; c < 4; ++c) out[x * 4 + c] = acc[c];
        }
    }

    // Vertical pass; ringing is clipped and colour kept within alpha, as premultiplied requires.
    QImage result(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < height; ++y) {
        const Taps& t = y_taps[y];
        uchar* out = result.scanLine(y);
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const float* p =
                    &mid[(static_cast<size_t>(t.first + static_cast<int>(k)) * width + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
            }
            const int alpha = std::clamp(static_cast<int>(std::lround(acc[3])), 0, 255);
            for (int c = 0; c < 3; ++c)
                out[x * 4 + c] =
                    static_cast<uchar>(std::clamp(static_cast<int>(std::lround(acc[c])), 0, alpha));
            out[x * 4 + 3] = static_cast<uchar>(alpha);
        }
    }
    return result.convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace vexmir
