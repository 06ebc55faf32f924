/*
 * Supplies the look and the picture resources that windows share: paths, font, icons, palette,
 * style sheet and small styling helpers. Icons run from a path through the PNG reader and, where
 * the shape or size has to change, a two-pass Lanczos resampler into a process-wide cache. Colours
 * run from named constants into both a palette and a token-filled style sheet, which
 * apply_dark_theme installs on the application. Button roles and panel surfaces reach that sheet
 * as dynamic properties, so they need a repolish after each change. Call load_calsans once the
 * application object exists and before fonts are made, because make_font reads its flag at the
 * time of the call. The flags and the cache have no locks.
 */
#include "ui_constants.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "logging.h"

namespace vexmir {
namespace {

auto log() { return logging::get("ui_constants"); }

std::string str(const QString& s) { return s.toStdString(); }

// Placeholder and disabled text: BORDER_COLOUR is too faint to read on an entry's PANEL fill.
constexpr char MUTED_COLOUR[] = "#6b7180";

// Decides the family in make_font; load_calsans sets it and nothing here clears it.
bool calsans_loaded = false;
// Remembers that Qt accepted the file, whatever family it held, so that repeated calls of
// load_calsans do not add it again.
bool font_file_registered = false;

// Never destroyed: entries live as long as the process, past the application object.
using IconKey = std::tuple<QString, int, IconKind>;
// Allocated at the first request and deliberately left undeleted: destroying pixmaps during static
// destruction would happen after the application object is gone.
std::map<IconKey, QPixmap>& icon_cache() {
    static auto* cache = new std::map<IconKey, QPixmap>;
    return *cache;
}

// Reach of the kernel on either side of its centre, in input samples when enlarging and in widened
// units when shrinking.
constexpr double LANCZOS_A = 3.0;

// Windowed sinc: 1 at the centre, 0 at every other whole distance and beyond the reach. Between 1
// and 2 it is negative, for example about -0.135 at 1.5, which keeps edges sharp but can push
// results outside 0 to 255; lanczos_resample clips them at the end.
double lanczos_kernel(double x) {
    x = std::fabs(x);
    // The formula below is 0 / 0 at the centre, so its limit is returned.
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

// Depends only on the two lengths, so one table serves all rows and another all columns. Both
// lengths must be positive. Going from 64 to 16 samples, scale is 4 and support 12; output 8 is
// centred at 34 and reads inputs 22 to 45, while output 0 is centred at 2 and is cut at the edge
// to inputs 0 to 13.
std::vector<Taps> compute_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    // When shrinking, the kernel is widened so that every input sample contributes.
    const double filter_scale = std::max(1.0, scale);
    const double support = LANCZOS_A * filter_scale;
    std::vector<Taps> taps(out_size);
    for (int i = 0; i < out_size; ++i) {
        // Samples are taken at their middles, hence the halves here and in the distance below;
        // without them the picture would shift when scaled. At equal lengths all distances become
        // whole numbers, so each output takes just its own input.
        const double centre = (i + 0.5) * scale;
        int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        int hi = std::min(in_size, static_cast<int>(std::ceil(centre + support)));
        Taps& t = taps[i];
        t.first = lo;
        double sum = 0.0;
        for (int j = lo; j < hi; ++j) {
            // Dividing by filter_scale stretches the kernel over the larger reach. From 4 samples
            // to 2, output 0 has its centre at 1.0 and the distances -0.25, 0.25, 0.75 and 1.25,
            // giving weights of about 0.89, 0.89, 0.27 and -0.13.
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
        // Near the edges part of the kernel is cut off, and elsewhere the raw sum grows with the
        // widening. Scaling to a sum of 1 keeps an even area at its own brightness; the four
        // weights above sum to about 1.92 and become roughly 0.46, 0.46, 0.14 and -0.07.
        for (float& w : t.weights) w = static_cast<float>(w / sum);
    }
    return taps;
}

// Text with @NAME tokens that fill_colours replaces. A new token must be added to the table there,
// and the role and surface values must match the strings set by set_button_role and
// set_panel_surface.
QString sheet_template() {
    return QStringLiteral(R"(
QToolTip { background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; padding: 4px; }

QPushButton, QToolButton {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER;
    border-radius: 6px; padding: 5px 12px; min-height: 18px;
}
QPushButton:hover, QToolButton:hover { background-color: @BORDER; }
QPushButton:pressed, QToolButton:pressed { background-color: @BG; }
QPushButton:disabled, QToolButton:disabled { color: @MUTED; border-color: @PANEL; }
QPushButton[role="primary"] { background-color: @ACCENT; border: none; }
QPushButton[role="primary"]:hover { background-color: @ACCENT2; }
QPushButton[role="destructive"] { background-color: @DESTRUCTIVE; border: none; }
QPushButton[role="destructive"]:hover { background-color: @DESTRUCTIVE_HOVER; }
QPushButton[role="danger"] { background-color: @DANGER; border: none; }
QPushButton[role="danger"]:hover { background-color: @DESTRUCTIVE_HOVER; }

QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; border-radius: 6px;
    padding: 4px 6px; selection-background-color: @ACCENT; selection-color: @TEXT;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: @ACCENT2; }
QLineEdit:disabled { color: @MUTED; }

QComboBox {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; border-radius: 6px;
    padding: 4px 30px 4px 8px; min-height: 18px;
}
QComboBox::drop-down {
    subcontrol-origin: border; subcontrol-position: top right; width: 24px;
    background-color: @BORDER; border: none;
    border-top-right-radius: 6px; border-bottom-right-radius: 6px;
}
QComboBox::drop-down:hover { background-color: @ACCENT; }
QComboBox::down-arrow { image: url("@ICONS/chevron_down.png"); width: 12px; height: 12px; }
QComboBox QAbstractItemView {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; outline: 0;
    selection-background-color: @BORDER; selection-color: @TEXT;
}

QMenu { background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; }
QMenu::item { padding: 4px 16px; }
QMenu::item:selected { background-color: @BORDER; }

QSlider::groove:horizontal { height: 6px; background: @BORDER; border-radius: 3px; }
QSlider::sub-page:horizontal { height: 6px; background: @ACCENT; border-radius: 3px; }
QSlider::add-page:horizontal { height: 6px; background: @BORDER; border-radius: 3px; }
QSlider::handle:horizontal {
    background: @ACCENT; width: 16px; height: 16px; margin: -5px 0; border-radius: 8px;
}
QSlider::handle:horizontal:hover { background: @ACCENT; }

QScrollArea { background-color: @BG; border: none; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 0; border: none; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: @BORDER; min-height: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::handle:horizontal { background: @BORDER; min-width: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::handle:hover { background: @ACCENT; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QListView, QTreeView, QTableView {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; border-radius: 6px;
    outline: 0; selection-background-color: @ACCENT; selection-color: @TEXT;
}
QListView::item:hover, QTreeView::item:hover { background-color: @BORDER; }
QListView::item:selected, QTreeView::item:selected { background-color: @ACCENT; }
QHeaderView::section {
    background-color: @BG; color: @TEXT; border: none; border-bottom: 1px solid @BORDER;
    padding: 4px 6px;
}

QProgressBar {
    background-color: @PANEL; color: @TEXT; border: 1px solid @BORDER; border-radius: 6px;
    text-align: center; min-height: 14px;
}
QProgressBar::chunk { background-color: @ACCENT; border-radius: 5px; }

QCheckBox { color: @TEXT; spacing: 8px; }
QCheckBox::indicator {
    width: 14px; height: 14px; background-color: @PANEL; border: 1px solid @MUTED; border-radius: 4px;
}
QCheckBox::indicator:hover { border-color: @ACCENT2; }
QCheckBox::indicator:checked { background-color: @ACCENT; border-color: @ACCENT; image: url("@ICONS/check.png"); }

*[surface="panel"] { background-color: @PANEL; border-radius: 6px; }
)");
}

// Plain text replacement with no notion of word ends, which is why the table order counts:
// @ACCENT2 has to be gone before @ACCENT is replaced, or a stray 2 would follow the colour.
QString fill_colours(QString sheet) {
    // Longest names first, so that @DESTRUCTIVE does not eat @DESTRUCTIVE_HOVER.
    const std::pair<const char*, const char*> names[] = {
        {"@DESTRUCTIVE_HOVER", DESTRUCTIVE_HOVER_COLOUR},
        {"@DESTRUCTIVE", DESTRUCTIVE_COLOUR},
        {"@ACCENT2", ACCENT2_COLOUR},
        {"@ACCENT", ACCENT_COLOUR},
        {"@PANEL", PANEL_COLOUR},
        {"@BORDER", BORDER_COLOUR},
        {"@TEXT", TEXT_COLOUR},
        {"@DANGER", DANGER_COLOUR},
        {"@MUTED", MUTED_COLOUR},
        {"@BG", BG_COLOUR},
    };
    // Colours first, icon folder last, so the text of the folder path is not searched for colour
    // tokens.
    for (const auto& [name, value] : names)
        sheet.replace(QLatin1String(name), QLatin1String(value));
    // Style sheets take forward slashes on every platform.
    sheet.replace(QLatin1String("@ICONS"), QDir::fromNativeSeparators(icons_dir()));
    return sheet;
}

// Needed after a dynamic property changes, since the style sheet's property selectors are
// evaluated at polishing and not when the property is set.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace

QString resource_path(const QString& rel) {
    namespace fs = std::filesystem;
    try {
        // current_path throws when the working directory cannot be read, which the handler turns
        // into the unresolved rel. Joining works by the path rules: started in /opt/app,
        // "assets/icon.png" becomes /opt/app/assets/icon.png, while an absolute rel would replace
        // the folder.
        fs::path full = fs::absolute(fs::current_path()) / fs::path(rel.toStdU16String());
        auto utf8 = full.u8string();
        return QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()),
                                 static_cast<qsizetype>(utf8.size()));
    } catch (const std::exception& e) {
        log()->error("Failed to resolve resource path for '{}': {}", str(rel), e.what());
        return rel;
    }
}

// The static keeps the first answer, so a later change of working directory does not move the
// file. A relative path returned after a failure is kept in the same way.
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

// Tries the shipped file first and the installed fonts second. Each failed attempt falls through
// to the second source, so a refused file does not hide an installed copy.
bool load_calsans() {
    if (calsans_loaded) return true;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        log()->debug("No GUI application yet, Cal Sans not loaded");
        return false;
    }
    const QString& path = font_path();
    if (!font_file_registered && QFileInfo(path).isFile()) {
        int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            log()->warn("Font file {} could not be registered, using the default font", str(path));
        } else {
            // Set before the family is checked, because the file is now registered whatever it
            // contains.
            font_file_registered = true;
            if (QFontDatabase::applicationFontFamilies(id).contains(CALSANS_FAMILY)) {
                calsans_loaded = true;
                log()->info("CalSans loaded from {}", str(path));
                return true;
            }
            log()->warn("Font file {} does not hold the family '{}'", str(path), CALSANS_FAMILY);
        }
    }
    if (QFontDatabase::families().contains(CALSANS_FAMILY)) {
        calsans_loaded = true;
        log()->info("CalSans found among system fonts");
    } else {
        log()->debug("Cal Sans is neither shipped at {} nor installed, using the default font",
                     str(path));
    }
    return calsans_loaded;
}

// Changes only family, pixel size and weight of a copy of the application font; widgets that
// already hold a font are not touched.
QFont make_font(int size, FontWeight weight) {
    QFont font = QGuiApplication::font();
    if (calsans_loaded) font.setFamily(CALSANS_FAMILY);
    font.setPixelSize(std::max(1, size));
    font.setWeight(weight == FontWeight::Bold ? QFont::Bold : QFont::Normal);
    return font;
}

// Scales rows first and columns second, which gives the same filter as a square kernel with far
// fewer reads per pixel. A null source or a size of zero or less gives a null image, which
// load_icon turns into a logged failure. The proportions follow width and height, not the source.
QImage lanczos_resample(const QImage& source, int width, int height) {
    if (source.isNull() || width <= 0 || height <= 0) return {};
    // With colour multiplied by alpha, fully transparent pixels weigh nothing, so their hidden
    // colour does not bleed into the edges of an icon.
    const QImage src = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int sw = src.width();
    const int sh = src.height();
    const auto x_taps = compute_taps(sw, width);
    const auto y_taps = compute_taps(sh, height);

    // Horizontal pass into a float buffer of sh rows by width columns, four channels each.
    std::vector<float> mid(static_cast<size_t>(sh) * width * 4, 0.0f);
    // Each source row is kept, since the vertical weights refer to source rows. Floats hold
    // negative and oversized values between the passes, so rounding and clipping happen once. A 64
    // x 64 source going to 16 x 16 needs 64 * 16 * 4 = 4096 floats.
    for (int y = 0; y < sh; ++y) {
        // Rows are fetched one by one because image lines may be padded; the const call avoids a
        // deep copy of shared pixels.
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
            // Alpha is settled first because it is the upper bound for the colours. If alpha
            // rounds to 128 and a colour to 132, the colour is stored as 128.
            const int alpha = std::clamp(static_cast<int>(std::lround(acc[3])), 0, 255);
            for (int c = 0; c < 3; ++c)
                out[x * 4 + c] =
                    static_cast<uchar>(std::clamp(static_cast<int>(std::lround(acc[c])), 0, alpha));
            out[x * 4 + 3] = static_cast<uchar>(alpha);
        }
    }
    // Divides the colour by alpha again, giving the format load_icon works in.
    return result.convertToFormat(QImage::Format_RGBA8888);
}

// A repeated request is answered from memory before the disk is touched, so a picture file changed
// after its first use is not read again. Past the existence test, each problem is thrown as an
// exception so that a single handler logs it with name and path.
std::optional<QPixmap> load_icon(const QString& name, int size, IconKind kind) {
    auto& cache = icon_cache();
    IconKey key{name, size, kind};
    if (auto it = cache.find(key); it != cache.end()) return it->second;

    const QString path = icons_dir() + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!QFileInfo::exists(path)) return std::nullopt;
    try {
        // Also protects the division by size in the themed branch.
        if (size <= 0) throw std::runtime_error("invalid size " + std::to_string(size));
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            throw std::runtime_error("no GUI application");
        QImageReader reader(path);
        QImage image = reader.read();
        if (image.isNull()) throw std::runtime_error(str(reader.errorString()));
        image = image.convertToFormat(QImage::Format_RGBA8888);

        QPixmap pixmap;
        // For a 48 x 32 picture at size 16, side is 48: the picture is stretched to 48 x 48 and
        // gets the ratio 3. The plain branch would store 16 x 16 pixels at ratio 1.
        if (kind == IconKind::Themed) {
            const int side = std::max(image.width(), image.height());
            if (image.width() != image.height()) image = lanczos_resample(image, side, side);
            pixmap = QPixmap::fromImage(image);
            pixmap.setDevicePixelRatio(static_cast<qreal>(side) / size);
        } else {
            pixmap = QPixmap::fromImage(lanczos_resample(image, size, size));
        }
        if (pixmap.isNull()) throw std::runtime_error("could not make a pixmap");
        // Reached only with a valid pixmap, so failures leave no entry.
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
    // Leaves both the window and the application default unchanged when the picture cannot be
    // read.
    if (picture.isNull()) return;
    QIcon icon(picture);
    window->setWindowIcon(icon);
    QGuiApplication::setWindowIcon(icon);
}

// Serves the parts that the style draws without a matching sheet rule. Ground, panel, border and
// text colours fill the roles in place of the style's own shades.
QPalette dark_palette() {
    const QColor bg(BG_COLOUR), panel(PANEL_COLOUR), border(BORDER_COLOUR), text(TEXT_COLOUR),
        accent(ACCENT_COLOUR), muted(MUTED_COLOUR);
    QPalette p;
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, panel);
    p.setColor(QPalette::AlternateBase, bg);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Button, panel);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(WARNING_COLOUR));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::ToolTipBase, panel);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, QColor(ACCENT2_COLOUR));
    p.setColor(QPalette::Light, border);
    p.setColor(QPalette::Midlight, border);
    p.setColor(QPalette::Mid, border);
    p.setColor(QPalette::Dark, bg);
    p.setColor(QPalette::Shadow, QColor("#000000"));
    // Comes after the general calls, which also write the disabled group.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

QString dark_style_sheet() { return fill_colours(sheet_template()); }

// Does nothing but warn without a QApplication. Otherwise the order is style, palette, sheet, so
// the palette is laid over the new style; a missing Fusion style does not stop the other two.
void apply_dark_theme() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        log()->warn("No widget application, dark theme not applied");
        return;
    }
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app->setStyle(fusion);
    app->setPalette(dark_palette());
    app->setStyleSheet(dark_style_sheet());
}

// The property alone changes nothing on screen; repolish makes the sheet's role selectors apply.
// The property stays on the button, so later polishing finds the same role.
void set_button_role(QAbstractButton* button, ButtonRole role) {
    if (!button) return;
    const char* value = "";
    switch (role) {
        case ButtonRole::Secondary:
            value = "";
            break;
        case ButtonRole::Primary:
            value = "primary";
            break;
        case ButtonRole::Destructive:
            value = "destructive";
            break;
        case ButtonRole::Danger:
            value = "danger";
            break;
    }
    button->setProperty("role", QString::fromLatin1(value));
    repolish(button);
}

// Writes a sheet on the button itself, which outranks the application's rules, role fills
// included. Calling it again replaces the earlier pair.
void set_button_colours(QAbstractButton* button, const QString& fill, const QString& hover) {
    if (!button) return;
    button->setStyleSheet(QStringLiteral("QPushButton, QToolButton { background-color: %1; "
                                         "border: none; }\n"
                                         "QPushButton:hover, QToolButton:hover { "
                                         "background-color: %2; }")
                              .arg(fill, hover));
}

// The widget's own rules override only the background of knob and filled part; their sizes still
// come from the application sheet.
void set_slider_colour(QSlider* slider, const QString& colour) {
    if (!slider) return;
    slider->setStyleSheet(
        QStringLiteral("QSlider::sub-page:horizontal, QSlider::handle:horizontal, "
                       "QSlider::handle:horizontal:hover { background: %1; }")
            .arg(colour));
}

void set_panel_surface(QWidget* widget) {
    if (!widget) return;
    // Makes a plain QWidget paint the background that the surface rule gives it.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setProperty("surface", QStringLiteral("panel"));
    repolish(widget);
}

// Ownership goes to the parent if there is one, otherwise to the caller. The transparent ground
// lets a panel behind the label show through.
QLabel* make_label(const QString& text, int size, FontWeight weight, const char* colour,
                   QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(make_font(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    return label;
}

// Drawn as a filled strip one logical pixel high, with the width left to the layout.
QFrame* make_separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(BORDER_COLOUR));
    return line;
}

}  // namespace vexmir
