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
#include "qt_text.h"
#include "text.h"
#include "ui_constants.h"

namespace vexmir {
namespace fs = std::filesystem;
namespace {

// Uses the file transfer window's logger name, so preview failures are logged under the window's
// own name.
auto log() { return logging::get("file_transfer_dialog"); }

// The largest size within the box that keeps the proportions; never larger than the image.
QImage scale_down(const QImage& image) {
    // An image that fits in both directions is returned as it is, so a small icon is never blown
    // up and blurred.
    if (image.width() <= PREVIEW_WIDTH && image.height() <= PREVIEW_HEIGHT) return image;
    // The tighter side decides: 4000x3000 would be 240 wide at a height of 180, more than the 220
    // allowed, so it becomes 220x165.
    return image.scaled(PREVIEW_WIDTH, PREVIEW_HEIGHT, Qt::KeepAspectRatio,
                        Qt::SmoothTransformation);
}

// Turns a file that cannot be decoded into an exception, so both loaders have one failure path. It
// works on QImage, not QPixmap, because it runs on a background thread.
QImage read_image(const QString& path) {
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) throw std::runtime_error(reader.errorString().toStdString());
    return scale_down(image);
}

}  // namespace

void FileTransferDialog::build_preview_strip() {
    auto* strip = new QFrame;
    strip->setObjectName("previewStrip");
    // The object name in the selector keeps this fill on the strip itself instead of passing it on
    // to the widgets inside.
    strip->setStyleSheet(QString("#previewStrip { background: %1; }").arg(PANEL_COLOUR));
    // The layout's margins take 8 above and 8 below the box, 16 of these 20 pixels.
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
    // Equal stretches above and below centre whichever of the two labels is visible; a hidden
    // label takes no room in the layout.
    inner->addStretch(1);
    auto* thumb = new QLabel;
    thumb->setAlignment(Qt::AlignCenter);
    auto* thumb_text = new QLabel;
    thumb_text->setAlignment(Qt::AlignCenter);
    widgets_.thumb = thumb;
    widgets_.thumb_text = thumb_text;
    QFont emoji(QStringLiteral("Segoe UI Emoji"));
    emoji.setPixelSize(36);
    for (QLabel* label : {thumb, thumb_text}) {
        label->setFont(emoji);
        label->setStyleSheet(QString("color: %1; background: %2;").arg(TEXT_COLOUR, BG_COLOUR));
        inner->addWidget(label, 0, Qt::AlignHCenter);
    }
    inner->addStretch(1);
    row->addWidget(box, 0, Qt::AlignTop | Qt::AlignLeft);

    auto* preview_info = make_label({}, 12, FontWeight::Normal, TEXT_COLOUR);
    widgets_.preview_info = preview_info;
    preview_info->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    preview_info->setWordWrap(true);
    preview_info->setMaximumWidth(500);
    row->addWidget(preview_info, 1);  // the label aligns its own text: top left
    row->addStretch(0);

    auto* margins = new QHBoxLayout;
    margins->setContentsMargins(6, 0, 6, 4);
    margins->addWidget(strip);
    // The cast is unchecked: the window's top-level layout must already exist and be a QVBoxLayout
    // when this runs.
    static_cast<QVBoxLayout*>(layout())->addLayout(margins);
    // Must come after the three widgets are stored, since it uses them all to set the empty state.
    clear_preview();
}

// Ends the current preview in two ways: the new generation makes a result already queued fail the
// check in load_preview, and the flag tells a running load to give up. Resetting drops only the
// window's share of the flag; the task holds its own.
void FileTransferDialog::stop_preview() {
    ++preview_generation_;
    if (preview_stop_) preview_stop_->store(true);  // its adb child is killed at once
    preview_stop_.reset();
}

void FileTransferDialog::clear_preview() {
    // Comes first so that a load still running cannot fill the box again after it has been
    // emptied.
    stop_preview();
    widgets_.thumb->clear();
    widgets_.thumb->hide();
    widgets_.thumb_text->clear();
    widgets_.thumb_text->hide();
    preview_image_.reset();
    widgets_.preview_info->setText(QStringLiteral("Select a file to preview"));
    widgets_.preview_info->setStyleSheet(
        QString("color: %1; background: transparent;").arg(MUTED_TEXT_COLOUR));
}

void FileTransferDialog::set_thumb_icon(const QString& name, const QString& text, int size) {
    auto pix = load_icon(name, size);
    // When no icon is found the stored image is emptied as well, so preview_image() agrees with
    // the hidden label; the text may still show alone.
    preview_image_ = pix ? std::optional<QImage>(pix->toImage()) : std::nullopt;
    widgets_.thumb->clear();
    widgets_.thumb->setVisible(pix.has_value());
    if (pix) widgets_.thumb->setPixmap(*pix);
    widgets_.thumb_text->setText(text);
    widgets_.thumb_text->setVisible(!text.isEmpty());
}

// Takes an image already scaled by the loader and does no scaling itself. The pixmap is made here
// because this runs on the UI thread.
void FileTransferDialog::apply_thumb(const QImage& image) {
    preview_image_ = image;
    widgets_.thumb->setPixmap(QPixmap::fromImage(image));
    widgets_.thumb->show();
    widgets_.thumb_text->clear();
    widgets_.thumb_text->hide();
}

// Callers run stop_preview first. This method only reads the generation and replaces the flag
// without setting the old one, so without that call an earlier load would run on and its result
// would still be accepted.
void FileTransferDialog::load_preview(std::function<QImage(const StopRequest&)> load) {
    set_thumb_icon(QStringLiteral("loading"));
    // Example: file A loads with generation 5, then selecting B raises it to 6; when A's result
    // arrives, 5 differs from 6 and the box keeps B's.
    const unsigned generation = preview_generation_;
    preview_stop_ = std::make_shared<std::atomic<bool>>(false);
    tasks_.start([ctx = context(), load = std::move(load), generation,
                  stop = preview_stop_](std::stop_token st) {
        std::optional<QImage> image;
        try {
            // Either source ends the load: the flag for a newer selection, the token for the task
            // itself. The token is captured by reference, so the loader must not keep this
            // callable after it returns.
            image = load([&st, stop] { return stop->load() || st.stop_requested(); });
        } catch (const std::exception&) {
            // the loader logged why; the box says it failed
        }
        ctx.ui([image = std::move(image), generation](FileTransferDialog& w) {
            // A preview that finishes after the selection moved on is dropped.
            if (generation != w.preview_generation_) return;
            if (image)
                w.apply_thumb(*image);
            else
                w.set_thumb_icon(QStringLiteral("warning"), QStringLiteral("Preview\nfailed"));
        });
    });
}

void FileTransferDialog::show_local_preview(const std::string& name) {
    // Needed for files without a thumbnail too: otherwise an earlier image could arrive late and
    // replace the icon set below.
    stop_preview();
    const QString path = q(local_pane_->child_path(name));
    QLabel* info = widgets_.preview_info;
    info->setStyleSheet(QString("color: %1; background: transparent;").arg(TEXT_COLOUR));
    std::error_code ec;
    // The error_code form does not throw. If the size cannot be read, for instance because the
    // file has just vanished, the box shows the name alone.
    const auto size = fs::file_size(utf8_path(path.toStdString()), ec);
    info->setText(ec ? q(name)
                     : q(name) + "\n\nSize: " + q(format_size(static_cast<long long>(size))) +
                           "\nPath: " + path);
    if (!is_image_file(name)) {
        set_thumb_icon(q(file_type_icon_name(name)));
        return;
    }
    // The path is captured by value because the loader runs after this method has returned.
    load_preview([path](const StopRequest&) {
        try {
            return read_image(path);
        } catch (const std::exception& e) {
            // Logged here because load_preview swallows the exception; rethrowing is what makes it
            // show the failure icon.
            log()->debug("Win preview failed for {}: {}", path.toStdString(), e.what());
            throw;
        }
    });
}

void FileTransferDialog::show_device_preview(const std::string& name) {
    stop_preview();
    const std::string device_path = device_pane_->child_path(name);
    QLabel* info = widgets_.preview_info;
    info->setStyleSheet(QString("color: %1; background: transparent;").arg(TEXT_COLOUR));
    info->setText(q(name) + "\n\nDevice path: " + q(device_path));
    if (!is_image_file(name)) {
        set_thumb_icon(q(file_type_icon_name(name)));
        return;
    }
    // Local copies let the lambda capture plain values rather than the window, so the background
    // thread never reads its members.
    const std::string adb = adb_bin_, device = serial_;
    const auto timeout = timeouts_.preview;
    load_preview([=](const StopRequest& stop) {
        // The X's become a unique name when the file is opened, and the device file's extension is
        // kept at the end. The object deletes its file when destroyed, which backs up the explicit
        // removals below.
        QTemporaryFile file(QDir::tempPath() + "/vexmir_preview_XXXXXX" + q(file_extension(name)));
        try {
            if (!file.open()) throw std::runtime_error(file.errorString().toStdString());
            // The unique name exists only once open has succeeded, so it is read after that check.
            const QString local = file.fileName();
            file.close();
            AdbResult r =
                pull_preview_file(adb, device, device_path, local.toStdString(), timeout, stop);
            if (!r.ok()) throw std::runtime_error(r.message());
            // The picture is fully decoded into memory here, so the file can go before the image
            // is handed on.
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
