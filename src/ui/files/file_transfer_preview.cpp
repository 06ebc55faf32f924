// The preview strip of the file transfer window: a thumbnail box and a few lines about the one
// selected file. Images are decoded and scaled on a background thread (a device image is first
// pulled into a temporary file that never outlives the attempt); other files show their type icon.

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <filesystem>

#include "files/file_transfer_dialog.h"
#include "logging.h"
#include "text.h"
#include "ui_constants.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

auto log() { return logging::get("file_transfer_dialog"); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// The largest size within the box that keeps the proportions; never larger than the image.
QImage scale_down(const QImage& image) {
    if (image.width() <= PREVIEW_WIDTH && image.height() <= PREVIEW_HEIGHT) return image;
    return image.scaled(PREVIEW_WIDTH, PREVIEW_HEIGHT, Qt::KeepAspectRatio,
                        Qt::SmoothTransformation);
}

QImage read_image(const QString& path) {
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) throw std::runtime_error(reader.errorString().toStdString());
    return scale_down(image);
}

bool is_image(const std::string& name) {
    const std::string ext = _ext(name);
    return std::find(IMAGE_EXTS.begin(), IMAGE_EXTS.end(), ext) != IMAGE_EXTS.end();
}

}  // namespace

void FileTransferDialog::_build_preview_strip() {
    auto* strip = new QFrame;
    strip->setObjectName("previewStrip");
    strip->setStyleSheet(QString("#previewStrip { background: %1; }").arg(PANEL_COLOUR));
    strip->setFixedHeight(PREVIEW_HEIGHT + 20);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(14);

    auto* box = new QFrame;
    box->setFixedSize(PREVIEW_WIDTH, PREVIEW_HEIGHT);
    box->setObjectName("thumbBox");
    box->setStyleSheet(QString("#thumbBox { background: %1; }").arg(BG_COLOUR));
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->addStretch(1);
    thumb = new QLabel;
    thumb->setAlignment(Qt::AlignCenter);
    thumb_text = new QLabel;
    thumb_text->setAlignment(Qt::AlignCenter);
    QFont emoji(QStringLiteral("Segoe UI Emoji"));
    emoji.setPixelSize(36);
    for (QLabel* label : {thumb, thumb_text}) {
        label->setFont(emoji);
        label->setStyleSheet(QString("color: %1; background: %2;").arg(TEXT_COLOUR, BG_COLOUR));
        inner->addWidget(label, 0, Qt::AlignHCenter);
    }
    inner->addStretch(1);
    row->addWidget(box, 0, Qt::AlignTop | Qt::AlignLeft);

    preview_info = make_label({}, 12, FontWeight::Normal, TEXT_COLOUR);
    preview_info->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    preview_info->setWordWrap(true);
    preview_info->setMaximumWidth(500);
    row->addWidget(preview_info, 1);  // the label aligns its own text: top left
    row->addStretch(0);

    auto* margins = new QHBoxLayout;
    margins->setContentsMargins(6, 0, 6, 4);
    margins->addWidget(strip);
    static_cast<QVBoxLayout*>(layout())->addLayout(margins);
    _clear_preview();
}

void FileTransferDialog::_clear_preview() {
    ++preview_generation_;
    thumb->clear();
    thumb->hide();
    thumb_text->clear();
    thumb_text->hide();
    _preview_image.reset();
    preview_info->setText(QStringLiteral("Select a file to preview"));
    preview_info->setStyleSheet(QString("color: %1; background: transparent;").arg(BORDER_COLOUR));
}

void FileTransferDialog::_set_thumb_icon(const QString& name, const QString& text, int size) {
    auto pix = load_icon(name, size);
    _preview_image = pix ? std::optional<QImage>(pix->toImage()) : std::nullopt;
    thumb->clear();
    thumb->setVisible(pix.has_value());
    if (pix) thumb->setPixmap(*pix);
    thumb_text->setText(text);
    thumb_text->setVisible(!text.isEmpty());
}

void FileTransferDialog::_apply_thumb(const QImage& image) {
    _preview_image = image;
    thumb->setPixmap(QPixmap::fromImage(image));
    thumb->show();
    thumb_text->clear();
    thumb_text->hide();
}

void FileTransferDialog::_load_preview(std::function<QImage(std::stop_token)> load) {
    _set_thumb_icon(QStringLiteral("loading"));
    const unsigned generation = preview_generation_;
    FileTransferThreads::start(
        [ctx = _context(), load = std::move(load), generation](std::stop_token st) {
            std::optional<QImage> image;
            try {
                image = load(st);
            } catch (const std::exception&) {
                // the loader logged why; the box says it failed
            }
            ctx.ui([image = std::move(image), generation](FileTransferDialog& w) {
                // A preview that finishes after the selection moved on is dropped.
                if (generation != w.preview_generation_) return;
                if (image)
                    w._apply_thumb(*image);
                else
                    w._set_thumb_icon(QStringLiteral("warning"), QStringLiteral("Preview\nfailed"));
            });
        });
}

void FileTransferDialog::_show_preview_win(const std::string& name) {
    ++preview_generation_;
    const QString path = q(local_child_path(_win_cwd, name));
    preview_info->setStyleSheet(QString("color: %1; background: transparent;").arg(TEXT_COLOUR));
    std::error_code ec;
    const auto size = fs::file_size(utf8_path(path.toStdString()), ec);
    preview_info->setText(ec ? q(name)
                             : q(name) + "\n\nSize: " + q(_fmt_size(static_cast<long long>(size))) +
                                   "\nPath: " + path);
    if (!is_image(name)) {
        _set_thumb_icon(q(_file_type_icon_name(name)));
        return;
    }
    _load_preview([path](std::stop_token) {
        try {
            return read_image(path);
        } catch (const std::exception& e) {
            log()->debug("Win preview failed for {}: {}", path.toStdString(), e.what());
            throw;
        }
    });
}

void FileTransferDialog::_show_preview_dev(const std::string& name) {
    ++preview_generation_;
    const std::string device_path = device_child_path(_dev_cwd, name);
    preview_info->setStyleSheet(QString("color: %1; background: transparent;").arg(TEXT_COLOUR));
    preview_info->setText(q(name) + "\n\nDevice path: " + q(device_path));
    if (!is_image(name)) {
        _set_thumb_icon(q(_file_type_icon_name(name)));
        return;
    }
    const std::string adb = adb_bin, device = serial;
    const auto timeout = timeouts_.preview;
    _load_preview([=](std::stop_token st) {
        QTemporaryFile file(QDir::tempPath() + "/vexmir_preview_XXXXXX" + q(_ext(name)));
        try {
            if (!file.open()) throw std::runtime_error(file.errorString().toStdString());
            const QString local = file.fileName();
            file.close();
            AdbResult r = _run_adb(adb, device, {"pull", device_path, local.toStdString()}, timeout,
                                   [&st] { return st.stop_requested(); });
            if (r.exit_code != 0) throw std::runtime_error(trim(r.err));
            QImage image = read_image(local);
            file.remove();
            return image;
        } catch (const std::exception& e) {
            file.remove();
            log()->debug("Dev preview failed for {}: {}", device_path, e.what());
            throw;
        }
    });
}

}  // namespace vexmir
