// The profile editor: a list of every profile with Edit / Load / Delete, an edit form for the
// user's profiles, "New Profile" from the connected device, and "Load", which remembers the
// profile for the mirrored device's serial and restarts the mirror windows. adb runs in the
// background; the editor keeps answering meanwhile.

#include "dialogs/device_profile_editor.h"

#include <algorithm>

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "adb/device_detection.h"
#include "background.h"
#include "device_profile_map.h"
#include "dialogs/device_profile_dialog.h"
#include "logging.h"
#include "panel/slider_row.h"
#include "platform_compat.h"
#include "qt_text.h"
#include "ui_constants.h"

namespace vexmir {
namespace {

// Lists the built-in and stored profiles as rows whose buttons carry their own copy of key and
// profile, and edits one stored profile at a time in a form below. editing_key_ names the profile
// in the form and is reset when a save or a delete ends the edit; refresh_list() rebuilds the rows
// from the store after a change. New Profile and loading for a wireless device first read from the
// device in the background, with reading_ holding back a second read. Loading stores the choice,
// applies the profile's scale, closes the window and asks the host to restart.
auto log() { return logging::get("device_profile_editor"); }

constexpr int LIST_HEIGHT = 280;
constexpr int FORM_LABEL_WIDTH = 130;
// The Edit button plus the extra gap add_row() puts after it, 60 + 4, equals the 64 of the
// "Built-in" tag, so the Load buttons line up in both kinds of row.
constexpr int EDIT_WIDTH = 60;
constexpr int EDIT_SPACER_WIDTH = 64;
constexpr char LOAD_COLOUR[] = "#1a6b3a";
constexpr char LOAD_HOVER_COLOUR[] = "#27ae60";
constexpr char BROWSING_CAPTION[] = "Select a profile above to edit it";
const QString NEW_PROFILE_LABEL = QStringLiteral("New Profile");
const QString READING_LABEL = QStringLiteral("Reading the device\u2026");

std::string trimmed(const std::string& text) { return q(text).trimmed().toStdString(); }

// The nickname without surrounding blanks when there is one, else the device name.
std::string display_name_of(const DeviceProfile& profile) {
    std::string nick = trimmed(profile.nickname);
    return nick.empty() ? profile.name : nick;
}

QString info_line(const std::string& id, int width, int height) {
    // Both values go in through one arg() call, so a percent sign inside an id is not taken for a
    // marker. Id "4" at 1920 by 1080 gives "ID 4  ·  1920 × 1080".
    return QStringLiteral("ID %1  \u00b7  %2").arg(q(id), resolution_text(width, height));
}

QPushButton* filled_button(const QString& text, const char* fill, const char* hover, int size,
                           FontWeight weight, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(make_font(size, weight));
    // Keeps Enter in one of the form's text fields from clicking a button, such as a Delete in the
    // list.
    button->setAutoDefault(false);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white;"
                                         " border: none; border-radius: 6px; padding: 5px 8px; }"
                                         "QPushButton:hover { background-color: %2; }")
                              .arg(fill, hover));
    return button;
}

QString editor_style() {
    return QStringLiteral(
               "QDialog { background-color: %1; }"
               "QLineEdit { background-color: %2; color: %4; border: 1px solid %3;"
               " border-radius: 6px; padding: 2px 6px; }"
               "QScrollArea#profile_list { background-color: %2; border: none; border-radius: 6px; "
               "}"
               "QWidget#profile_list_body { background-color: %2; }"
               "QScrollArea#profile_list QScrollBar:vertical { background: transparent; width: "
               "10px; }"
               "QScrollArea#profile_list QScrollBar::handle:vertical { background: %3;"
               " min-height: 24px; border-radius: 4px; }"
               "QScrollArea#profile_list QScrollBar::add-line, QScrollArea#profile_list"
               " QScrollBar::sub-line { height: 0; }"
               "QCheckBox { color: %4; spacing: 8px; background: transparent; }"
               "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid %3;"
               " border-radius: 3px; background-color: %2; }"
               "QCheckBox::indicator:checked { background-color: %5; image: none; }"
               "QCheckBox::indicator:hover { background-color: %6; }"
               "QPushButton#widgets_.close_button { background-color: %2; color: %4;"
               " border: 1px solid %3; border-radius: 6px; padding: 6px 12px; }"
               "QPushButton#widgets_.close_button:hover { background-color: %3; }")
        .arg(BG_COLOUR, PANEL_COLOUR, BORDER_COLOUR, TEXT_COLOUR, ACCENT_COLOUR, ACCENT2_COLOUR);
}

}  // namespace

// Keeps a reference to the store and the bare host pointer, so both must outlive the window. The
// host may be null; the rows then get no Load button. The list is filled last, since
// refresh_list() looks up the scroll area that build() creates.
DeviceProfileEditorDialog::DeviceProfileEditorDialog(QWidget* parent,
                                                     CustomProfileStore& custom_store,
                                                     ProfileEditorHost* host)
    : QDialog(parent), store_(custom_store), host_(host) {
    load_calsans();
    setObjectName(QStringLiteral("device_profile_editor"));
    setWindowTitle(QStringLiteral("Edit Device Profiles"));
    setStyleSheet(editor_style());
    setMinimumSize(DIALOG_WIDTH, DIALOG_HEIGHT);
    resize(DIALOG_WIDTH, DIALOG_HEIGHT);
    build();
    apply_window_icon(this);
    show_modal_centred(this, parent, DIALOG_WIDTH, DIALOG_HEIGHT);
    refresh_list();
}

void DeviceProfileEditorDialog::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 18, 20, 16);
    root->setSpacing(6);

    root->addWidget(make_label(QStringLiteral("Edit Device Profiles"), 20, FontWeight::Bold,
                               ACCENT2_COLOUR, this));
    root->addWidget(make_separator(this));
    root->addWidget(
        make_label(QStringLiteral("Profiles"), 13, FontWeight::Bold, TEXT_COLOUR, this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("profile_list"));
    // Lets the list body follow the width of the scroll area; with the horizontal bar switched
    // off, a wider body would be cut off with no way to reach the rest.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumHeight(LIST_HEIGHT);
    root->addWidget(scroll, 1);
    root->addWidget(make_separator(this));

    widgets_.caption_label = new QLabel(this);
    widgets_.caption_label->setWordWrap(true);
    root->addWidget(widgets_.caption_label);

    // One container for all fields, so that browsing and editing switch them with a single hide or
    // show. The save button sits outside it and has to be switched separately.
    widgets_.form = new QWidget(this);
    auto* grid = new QGridLayout(widgets_.form);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    auto add_label = [this, grid](const char* text, int row) {
        QLabel* label =
            make_label(QString::fromUtf8(text), 12, FontWeight::Normal, TEXT_COLOUR, widgets_.form);
        label->setFixedWidth(FORM_LABEL_WIDTH);
        grid->addWidget(label, row, 0);
    };
    auto add_entry = [this, grid, &add_label](const char* text, int row) {
        add_label(text, row);
        auto* entry = new QLineEdit(widgets_.form);
        entry->setFont(make_font(12));
        grid->addWidget(entry, row, 1);
        return entry;
    };
    add_label("Device name", 0);
    widgets_.name_value =
        make_label(QString(), 12, FontWeight::Bold, ACCENT2_COLOUR, widgets_.form);
    grid->addWidget(widgets_.name_value, 0, 1);
    widgets_.nickname_entry = add_entry("Nickname", 1);
    widgets_.top_size_entry = add_entry("Top screen (inches)", 2);
    widgets_.bottom_size_entry = add_entry("Bottom screen (inches)", 3);
    add_label("Top display", 4);
    widgets_.top_info =
        make_label(QString(), 12, FontWeight::Normal, MUTED_TEXT_COLOUR, widgets_.form);
    grid->addWidget(widgets_.top_info, 4, 1);
    add_label("Bottom display", 5);
    widgets_.bottom_info =
        make_label(QString(), 12, FontWeight::Normal, MUTED_TEXT_COLOUR, widgets_.form);
    grid->addWidget(widgets_.bottom_info, 5, 1);
    widgets_.flipped_check =
        new QCheckBox(QStringLiteral("Internal screen is on the bottom (flipped)"), widgets_.form);
    widgets_.flipped_check->setFont(make_font(12));
    // The two windows exchange their displays, and with them the shown sizes and diagonals.
    connect(widgets_.flipped_check, &QCheckBox::toggled, this, [this] {
        // Only the texts on the form trade places, including diagonals typed but not saved. With
        // 5.5 above and 3.9 below, one click gives 3.9 above and 5.5 below, and a second click
        // restores them. The stored profile changes only in on_save().
        const QString top_info = widgets_.top_info->text();
        widgets_.top_info->setText(widgets_.bottom_info->text());
        widgets_.bottom_info->setText(top_info);
        const QString top_size = widgets_.top_size_entry->text();
        widgets_.top_size_entry->setText(widgets_.bottom_size_entry->text());
        widgets_.bottom_size_entry->setText(top_size);
    });
    grid->addWidget(widgets_.flipped_check, 6, 0, 1, 2);
    widgets_.slow_check = new QCheckBox(QString::fromLatin1(SLOW_DEVICE_TEXT), widgets_.form);
    widgets_.slow_check->setFont(make_font(12));
    grid->addWidget(widgets_.slow_check, 7, 0, 1, 2);
    widgets_.scale_entry = add_entry("Default scale", 8);
    root->addWidget(widgets_.form);

    widgets_.save_button = filled_button(QStringLiteral("Save Changes"), ACCENT_COLOUR,
                                         ACCENT2_COLOUR, 13, FontWeight::Bold, this);
    connect(widgets_.save_button, &QPushButton::clicked, this, [this] { on_save(); });
    root->addSpacing(2);  // 8 below the form with the layout's spacing
    root->addWidget(widgets_.save_button);

    widgets_.error_label = make_label(QString(), 12, FontWeight::Normal, DANGER_COLOUR, this);
    widgets_.error_label->setAlignment(Qt::AlignCenter);
    widgets_.error_label->setWordWrap(true);
    root->addWidget(widgets_.error_label);

    widgets_.new_button = filled_button(NEW_PROFILE_LABEL, ACCENT_COLOUR, ACCENT2_COLOUR, 13,
                                        FontWeight::Normal, this);
    connect(widgets_.new_button, &QPushButton::clicked, this, [this] { on_new_profile(); });
    root->addWidget(widgets_.new_button);
    root->addWidget(make_separator(this));

    widgets_.close_button = new QPushButton(QStringLiteral("Close"), this);
    widgets_.close_button->setObjectName(QStringLiteral("widgets_.close_button"));
    widgets_.close_button->setFont(make_font(13));
    widgets_.close_button->setAutoDefault(false);
    connect(widgets_.close_button, &QPushButton::clicked, this, &QDialog::reject);
    root->addWidget(widgets_.close_button);

    show_browsing();
}

void DeviceProfileEditorDialog::set_caption(const QString& text, bool editing) {
    widgets_.caption_label->setText(text);
    widgets_.caption_label->setFont(
        make_font(editing ? 13 : 12, editing ? FontWeight::Bold : FontWeight::Normal));
    widgets_.caption_label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                              .arg(editing ? ACCENT2_COLOUR : MUTED_TEXT_COLOUR));
}

// Changes only what is visible. Callers that end an edit reset editing_key_ themselves before
// coming here.
void DeviceProfileEditorDialog::show_browsing() {
    widgets_.form->hide();
    widgets_.save_button->hide();
    set_caption(QString::fromLatin1(BROWSING_CAPTION), false);
}

// Builds a whole new list body instead of changing rows, so the rows match what the store holds
// now. The edit form is left alone, and an edit in progress survives a rebuild.
void DeviceProfileEditorDialog::refresh_list() {
    auto* scroll = findChild<QScrollArea*>(QStringLiteral("profile_list"));
    // The old rows may hold the button whose click got us here: let the event loop delete them.
    if (QWidget* old = scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // The entries point at buttons of the old body, which is about to be deleted; set_reading()
    // would otherwise reach them through rows_.
    rows_.clear();
    list_body_ = new QWidget();
    list_body_->setObjectName(QStringLiteral("profile_list_body"));
    list_layout_ = new QVBoxLayout(list_body_);
    list_layout_->setContentsMargins(8, 8, 8, 8);
    list_layout_->setSpacing(4);

    std::vector<std::pair<ProfileEntry, bool>> entries;
    // Built-in profiles come first, and a stored profile with the same key takes over the
    // built-in's place and counts as custom. Built-ins A and B with stored B and C give A, the
    // stored B, then C. Once the stored B is gone, the next rebuild shows the built-in B again.
    for (const auto& entry : BUILTIN_PROFILES) entries.push_back({entry, false});
    for (auto& entry : store_.load_all()) {
        auto same_key = std::find_if(entries.begin(), entries.end(),
                                     [&](const auto& e) { return e.first.first == entry.first; });
        if (same_key != entries.end())
            *same_key = {entry, true};
        else
            entries.push_back({entry, true});
    }
    for (const auto& [entry, custom] : entries) add_row(entry.first, entry.second, custom);
    list_layout_->addStretch(1);
    // The scroll area takes ownership of the body here. The layout and rows are in place by now,
    // because a body given its layout only after this call might not show up.
    scroll->setWidget(list_body_);
}

// Adds one line: name, then Edit or the "Built-in" tag, then Load if there is a host, then Delete
// for custom profiles. The click handlers copy key and profile, since the references lead into a
// vector that ends with refresh_list().
void DeviceProfileEditorDialog::add_row(const std::string& key, const DeviceProfile& profile,
                                        bool custom) {
    auto* row_widget = new QWidget(list_body_);
    auto* line = new QHBoxLayout(row_widget);
    line->setContentsMargins(4, 2, 4, 2);
    line->setSpacing(4);
    Row row;
    row.key = key;
    row.custom = custom;
    row.label =
        make_label(q(display_name_of(profile)), 13, FontWeight::Normal, TEXT_COLOUR, row_widget);
    line->addWidget(row.label, 1);
    if (custom) {
        row.edit = filled_button(QStringLiteral("Edit"), ACCENT_COLOUR, ACCENT2_COLOUR, 12,
                                 FontWeight::Normal, row_widget);
        row.edit->setFixedWidth(EDIT_WIDTH);
        connect(row.edit, &QPushButton::clicked, this,
                [this, key, profile] { on_edit(key, profile); });
        line->addWidget(row.edit);
        line->addSpacing(EDIT_SPACER_WIDTH - EDIT_WIDTH);
    } else {
        // In the Edit button's place: why a built-in profile has none.
        row.builtin_tag = make_label(QStringLiteral("Built-in"), 12, FontWeight::Normal,
                                     MUTED_TEXT_COLOUR, row_widget);
        row.builtin_tag->setAlignment(Qt::AlignCenter);
        row.builtin_tag->setFixedWidth(EDIT_SPACER_WIDTH);
        row.builtin_tag->setToolTip(QStringLiteral(
            "Built-in profiles cannot be edited: load one, or make your own with New Profile"));
        line->addWidget(row.builtin_tag);
    }
    if (host_) {
        row.load = filled_button(QStringLiteral("Load"), LOAD_COLOUR, LOAD_HOVER_COLOUR, 12,
                                 FontWeight::Normal, row_widget);
        row.load->setFixedWidth(ROW_LOAD_WIDTH);
        // A row can be rebuilt while a device read is still running, for example after a Delete.
        // It must then start disabled like the rows it replaces; set_reading(false) enables it
        // later.
        row.load->setEnabled(!reading_);
        connect(row.load, &QPushButton::clicked, this,
                [this, key, profile] { on_load(key, profile); });
        line->addWidget(row.load);
    }
    if (custom) {
        row.remove = filled_button(QStringLiteral("Delete"), DESTRUCTIVE_COLOUR,
                                   DESTRUCTIVE_HOVER_COLOUR, 12, FontWeight::Normal, row_widget);
        row.remove->setFixedWidth(ROW_DELETE_WIDTH);
        connect(row.remove, &QPushButton::clicked, this,
                [this, key, name = profile.name] { on_delete(key, name); });
        line->addWidget(row.remove);
    }
    list_layout_->addWidget(row_widget);
    rows_.push_back(row);
}

// Fills the form from the copy the row was built with and remembers the key for on_save(). Picking
// another profile during an edit replaces the form's contents, and unsaved changes are lost.
void DeviceProfileEditorDialog::on_edit(const std::string& key, const DeviceProfile& profile) {
    editing_key_ = key;
    widgets_.name_value->setText(q(profile.name));
    widgets_.nickname_entry->setText(q(profile.nickname));
    widgets_.top_size_entry->setText(number_text(profile.top_screen_size));
    widgets_.bottom_size_entry->setText(number_text(profile.bottom_screen_size));
    widgets_.scale_entry->setText(number_text(profile.default_ui_scale));
    {
        // The diagonals are already filled in for this profile's arrangement. If the box changed
        // state with signals on, the toggled handler would swap them. The blocker ends with these
        // braces, so later clicks by the user swap as usual.
        QSignalBlocker quiet(widgets_.flipped_check);
        widgets_.flipped_check->setChecked(profile.flipped_screens);
    }
    // A stored delay above SLOW_DELAY ticks the box too. Saving knows just the two states, so it
    // writes back either SLOW_DELAY or FAST_DELAY.
    widgets_.slow_check->setChecked(profile.screen_launch_delay >= SLOW_DELAY);
    widgets_.error_label->clear();
    const ScreenPair screens = arrange_screens(profile, false);
    widgets_.top_info->setText(
        info_line(screens.top.display_id, screens.top.width, screens.top.height));
    widgets_.bottom_info->setText(
        info_line(screens.bottom.display_id, screens.bottom.width, screens.bottom.height));
    QString nick = widgets_.nickname_entry->text().trimmed();
    set_caption(QStringLiteral("Editing: %1").arg(nick.isEmpty() ? q(profile.name) : nick), true);
    widgets_.form->show();
    widgets_.save_button->show();
}

// Starts from the profile as the store holds it now and lays the form's values over it, so fields
// without a control keep their stored values. It reads the store again because the profile may
// have gone since the row was built; in that case nothing is written.
void DeviceProfileEditorDialog::on_save() {
    if (!editing_key_) return;
    std::optional<DeviceProfile> stored;
    for (auto& [k, p] : store_.load_all())
        if (k == *editing_key_) stored = std::move(p);
    if (!stored) {
        widgets_.error_label->setText(
            QStringLiteral("Profile no longer exists - please refresh the list."));
        return;
    }
    auto checked =
        check_profile_numbers(widgets_.scale_entry->text(), widgets_.top_size_entry->text(),
                              widgets_.bottom_size_entry->text(), QStringLiteral("0.5"));
    if (auto* message = std::get_if<QString>(&checked)) {
        widgets_.error_label->setText(*message);
        return;
    }
    const ProfileNumbers& numbers = std::get<ProfileNumbers>(checked);

    // Ids, pixel sizes and the extra scrcpy options have no control here: they stay with their
    // displays, which the flipped box may exchange between the windows.
    DeviceProfile updated = with_flipped(*stored, widgets_.flipped_check->isChecked());
    // The entries already swapped when the flipped box was clicked, so they hold the sizes for the
    // final arrangement. They are written after with_flipped(), and whatever it did with the old
    // sizes no longer matters.
    updated.top_screen_size = numbers.top_size;
    updated.bottom_screen_size = numbers.bottom_size;
    updated.screen_launch_delay = widgets_.slow_check->isChecked() ? SLOW_DELAY : FAST_DELAY;
    updated.default_ui_scale = numbers.scale;
    updated.nickname = widgets_.nickname_entry->text().trimmed().toStdString();
    try {
        // Passes the key of the entry being edited, where on_new_profile() saves without one. If
        // this throws, editing_key_ and the form stay as they are, so the user can try again
        // without retyping.
        store_.save(updated, editing_key_);
    } catch (const std::exception& e) {
        widgets_.error_label->setText(
            QStringLiteral("Failed to save: %1").arg(QString::fromUtf8(e.what())));
        log()->error("Profile save failed: {}", e.what());
        return;
    }
    widgets_.error_label->clear();
    log()->info("Custom profile updated: '{}'", updated.name);
    // Ends the edit before the form is hidden; from here on_save() does nothing until on_edit()
    // sets a key again.
    editing_key_.reset();
    show_browsing();
    refresh_list();
}

// Blocks the two actions that talk to the device, New Profile and Load, so a second read cannot
// start during the first. Edit, Delete, saving and closing keep working. Rows without a host have
// no Load button, hence the null test.
void DeviceProfileEditorDialog::set_reading(bool reading) {
    reading_ = reading;
    widgets_.new_button->setEnabled(!reading);
    widgets_.new_button->setText(reading ? READING_LABEL : NEW_PROFILE_LABEL);
    for (const Row& row : rows_)
        if (row.load) row.load->setEnabled(!reading);
}

void DeviceProfileEditorDialog::on_new_profile() {
    set_reading(true);
    // The first function does the slow adb work and touches no widget or member; an absent result
    // means that no device was found. The second takes the result and does all the work on the
    // window.
    run_in_background(
        this,
        []() -> std::optional<DeviceDescription> {
            const std::optional<std::string> adb = resolve_adb("adb");
            const std::optional<std::string> serial = detect_device(adb);
            if (!serial) return std::nullopt;
            return describe_device(adb, *serial);
        },
        [this](const std::optional<DeviceDescription>& device) {
            set_reading(false);
            // The user may have closed the editor during the read; no message or new window should
            // appear then. The buttons are released before this test, so each path out of here
            // leaves them usable.
            if (!isVisible()) return;
            if (!device) {
                widgets_.error_label->setText(QStringLiteral("No device connected."));
                return;
            }
            if (device->displays.size() < 2) {
                // The profile dialog needs two displays to fill its two screens.
                log()->error("Device {} does not have at least 2 active displays.", device->serial);
                widgets_.error_label->setText(
                    QStringLiteral("Device %1 does not have at least 2 active displays.")
                        .arg(q(device->serial)));
                return;
            }
            // An exception from the store passes through the callback into the dialog, which shows
            // it and stays open. run() returns a profile only after a successful save, so a
            // cancelled dialog leaves the list as it is.
            DeviceProfileDialog dialog(
                this, device->model, device->displays,
                [this](const DeviceProfile& profile) { store_.save(profile); });
            if (dialog.run()) refresh_list();
        });
}

// Finds out which device the profile is for and passes it on to assign(). A wired device is
// assigned at once, without an extra serial number. A wireless one needs a device read first, so
// this method returns before the assignment happens.
void DeviceProfileEditorDialog::on_load(const std::string& key, const DeviceProfile& profile) {
    if (!host_) return;
    std::optional<std::string> serial = host_->device_serial();
    if (!serial) {
        log()->warn("_on_load_profile: no active serial, cannot save mapping");
        return;
    }
    if (!is_wireless_serial(serial)) {
        assign(*serial, std::nullopt, key, profile);
        return;
    }
    // A wireless device comes back on another port: it is remembered by its serial number too.
    set_reading(true);
    // Serial, key and profile are captured by value. The references belong to the clicked row's
    // handler, and that row can be deleted while the read is running.
    run_in_background(
        this, [serial = *serial] { return read_serial_number(resolve_adb("adb"), serial); },
        [this, serial = *serial, key, profile](const std::optional<std::string>& number) {
            set_reading(false);
            // Closing the editor during the read calls the load off: nothing is stored and nothing
            // restarts. A number that could not be read does not stop it; the device is then
            // remembered by its serial alone.
            if (isVisible()) assign(serial, number, key, profile);
        });
}

// Expects a host, which on_load() has checked. The mapping is stored first, so if that fails the
// scale is untouched, no restart follows and the editor stays open.
void DeviceProfileEditorDialog::assign(const std::string& serial,
                                       const std::optional<std::string>& number,
                                       const std::string& key, const DeviceProfile& profile) {
    try {
        DeviceProfileMap(host_->settings()).remember(serial, number, key);
        log()->info("Profile '{}' (key: {}) saved for {}, scale cleared, restarting",
                    display_name_of(profile), key, serial);
    } catch (const std::exception& e) {
        log()->error("Failed to save device profile mapping: {}", e.what());
        return;
    }
    host_->apply_profile_scale(profile.default_ui_scale);
    // Taken out of the member before accept(), so the restart call reads nothing from a dialog
    // that has already closed.
    ProfileEditorHost* host = host_;
    accept();
    host->restart_app();
}

void DeviceProfileEditorDialog::on_delete(const std::string& key, const std::string& name) {
    bool deleted = false;
    try {
        // False means that the store removed nothing under this key. That is not treated as an
        // error; the list is simply rebuilt below to show what is there.
        deleted = store_.delete_profile(key);
    } catch (const std::exception& e) {
        // The file is unchanged, so the list and the form stay as they are.
        log()->error("Failed to delete custom profile '{}': {}", name, e.what());
        widgets_.error_label->setText(
            QStringLiteral("Failed to delete: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (deleted) {
        log()->info("Deleted custom profile: '{}'", name);
        // Only an edit of the deleted profile is ended; a form open for another profile stays with
        // its unsaved text. With no edit running the optional is empty and never equals a key.
        if (editing_key_ == key) {
            editing_key_.reset();
            show_browsing();
            widgets_.error_label->clear();
        }
    }
    // This runs inside the click handler of the row being removed, and key and name live in that
    // handler. It works because refresh_list() only schedules the old rows for deletion.
    refresh_list();
}

void DeviceProfileEditorDialog::run() {
    // The constructor has already shown the window. If it has been closed since, exec() would
    // bring it back, so there is nothing left to wait for.
    if (isVisible()) exec();
}

void show_device_profile_editor(QWidget* parent, CustomProfileStore& custom_store,
                                ProfileEditorHost& host) {
    // The editor lives on the stack, and run() blocks in its own event loop, so the store and the
    // host need to last only until this function returns.
    DeviceProfileEditorDialog editor(parent, custom_store, &host);
    editor.run();
}

}  // namespace vexmir
