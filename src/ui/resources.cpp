// Resource lookup under the working folder, registration of the shipped display font, the icon
// cache and the window icon.

#include "resources.h"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>

#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QWidget>

#include "app_folders.h"
#include "image_resample.h"
#include "logging.h"

namespace vexmir {
namespace {

auto log() { return logging::get("ui_constants"); }

std::string str(const QString& s) { return s.toStdString(); }

// Set only by load_calsans, on either of its two routes to the family, and read through
// calsans_loaded() when fonts are made.
bool calsans_loaded_flag = false;
// Kept apart from the flag above because a file can register and still hold another family. A
// retry of load_calsans then goes straight to the installed fonts and does not register the same
// file twice.
bool font_file_registered = false;

// Never destroyed: entries live as long as the process, past the application object.
using IconKey = std::tuple<QString, int, IconKind>;
// Size and kind belong to the key because they change the stored pixels or their device pixel
// ratio: one name at 16 and at 24 makes two entries.
std::map<IconKey, QPixmap>& icon_cache() {
    static auto* cache = new std::map<IconKey, QPixmap>;
    return *cache;
}

}  // namespace

QString resource_path(const QString& rel) {
    namespace fs = std::filesystem;
    try {
        // fs::absolute resolves a relative assets root against the working directory and leaves an
        // absolute one as it is. Going through UTF-16 lets the path type convert to the platform's
        // own encoding, so names outside ASCII survive.
        fs::path full = fs::absolute(app_folders().assets_root / fs::path(rel.toStdU16String()));
        // In C++20 u8string returns char8_t text, hence the cast before fromUtf8.
        auto utf8 = full.u8string();
        return QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                                 static_cast<qsizetype>(utf8.size()));
    } catch (const std::exception& e) {
        log()->error("Failed to resolve resource path for '{}': {}", str(rel), e.what());
        return rel;
    }
}

const QString& icon_path() {
    static const QString path = resource_path(ICON_REL_PATH);
    return path;
}

const QString& font_path() {
    static const QString path = resource_path(FONT_REL_PATH);
    return path;
}

const QString& icons_dir() {
    static const QString path = resource_path(ICONS_REL_DIR);
    return path;
}

bool load_calsans() {
    if (calsans_loaded_flag) return true;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        log()->debug("No GUI application yet, Cal Sans not loaded");
        return false;
    }
    const QString& path = font_path();
    if (!font_file_registered && QFileInfo(path).isFile()) {
        int id = QFontDatabase::addApplicationFont(path);
        // The registered flag stays false on this branch, so a later call tries the file again.
        if (id < 0) {
            log()->warn("Font file {} could not be registered, using the default font", str(path));
        } else {
            font_file_registered = true;
            if (QFontDatabase::applicationFontFamilies(id).contains(CALSANS_FAMILY)) {
                calsans_loaded_flag = true;
                log()->info("CalSans loaded from {}", str(path));
                return true;
            }
            log()->warn("Font file {} does not hold the family '{}'", str(path), CALSANS_FAMILY);
        }
    }
    // Reached when the file is absent, was refused, or was registered without the family.
    if (QFontDatabase::families().contains(CALSANS_FAMILY)) {
        calsans_loaded_flag = true;
        log()->info("CalSans found among system fonts");
    } else {
        log()->debug("Cal Sans is neither shipped at {} nor installed, using the default font",
                     str(path));
    }
    return calsans_loaded_flag;
}

bool calsans_loaded() { return calsans_loaded_flag; }

std::optional<QPixmap> load_icon(const QString& name, int size, IconKind kind) {
    auto& cache = icon_cache();
    IconKey key{name, size, kind};
    if (auto it = cache.find(key); it != cache.end()) return it->second;

    const QString path = icons_dir() + QLatin1Char('/') + name + QStringLiteral(".png");
    // Tested outside the try block, so that a missing icon does not reach the handler that writes
    // the warning.
    if (!QFileInfo::exists(path)) return std::nullopt;
    try {
        // Must come before the themed branch, which divides by size.
        if (size <= 0) throw std::runtime_error("invalid size " + std::to_string(size));
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            throw std::runtime_error("no GUI application");
        QImageReader reader(path);
        QImage image = reader.read();
        if (image.isNull()) throw std::runtime_error(str(reader.errorString()));
        image = image.convertToFormat(QImage::Format_RGBA8888);

        QPixmap pixmap;
        if (kind == IconKind::Themed) {
            // A 64 x 48 picture asked for at size 16 is stretched to 64 x 64 and given the ratio
            // 64 / 16 = 4, so it is laid out as 16 x 16 while all 64 pixels per side remain for a
            // dense screen. A square picture skips the resampling.
            const int side = std::max(image.width(), image.height());
            if (image.width() != image.height()) image = lanczos_resample(image, side, side);
            pixmap = QPixmap::fromImage(image);
            pixmap.setDevicePixelRatio(static_cast<qreal>(side) / size);
        } else {
            pixmap = QPixmap::fromImage(lanczos_resample(image, size, size));
        }
        if (pixmap.isNull()) throw std::runtime_error("could not make a pixmap");
        cache.emplace(key, pixmap);
        return pixmap;
    } catch (const std::exception& e) {
        log()->warn("Failed to load icon '{}' from {}: {}", str(name), str(path), e.what());
        return std::nullopt;
    }
}

void apply_window_icon(QWidget* window) {
    if (!window) return;
    QPixmap picture(icon_path());
    // A file that is missing or cannot be decoded gives a null pixmap; returning here keeps an
    // empty icon from replacing the current ones.
    if (picture.isNull()) return;
    QIcon icon(picture);
    window->setWindowIcon(icon);
    QGuiApplication::setWindowIcon(icon);
}

}  // namespace vexmir
