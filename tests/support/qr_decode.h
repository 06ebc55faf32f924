#pragma once
// Reads QR codes back from a picture with zbar, as a handheld's camera would: for the tests of
// the QR pairing view. Targets that include this link zbar (pkg-config "zbar").

#include <QImage>

#include <zbar.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vexmir::test {

// The texts of the QR codes zbar finds in the picture.
inline std::vector<std::string> decode_qr(const QImage& picture) {
    using namespace zbar;  // its C interface, in a namespace when included from C++
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const int w = grey.width(), h = grey.height();
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::copy_n(grey.constScanLine(y), w, pixels.begin() + static_cast<ptrdiff_t>(y) * w);
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, w, h);
    zbar_image_set_data(image, pixels.data(), pixels.size(), nullptr);
    zbar_scan_image(scanner, image);
    std::vector<std::string> texts;
    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image); symbol;
         symbol = zbar_symbol_next(symbol))
        texts.emplace_back(zbar_symbol_get_data(symbol));
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return texts;
}

// The service name and password of a "WIFI:T:ADB;S:<name>;P:<password>;;" text; empty ones when
// the text has another form.
struct AdbQrFields {
    std::string name, password;
};
inline AdbQrFields adb_qr_fields(const std::string& text) {
    auto field = [&](const std::string& key) {
        const size_t start = text.find(key);
        if (start == std::string::npos) return std::string();
        const size_t from = start + key.size();
        return text.substr(from, text.find(';', from) - from);
    };
    if (text.rfind("WIFI:T:ADB;", 0) != 0) return {};
    return {field(";S:"), field(";P:")};
}

}  // namespace vexmir::test
