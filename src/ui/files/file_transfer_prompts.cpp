// The small modal questions of the file transfer window: a line of text (a folder name, a new
// name), the confirmation of a deletion, and what to do with a file already there. Each blocks
// its caller until answered.

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "files/file_transfer_prompts.h"
#include "ui_constants.h"

namespace vexmir {
namespace {

QPushButton* prompt_button(const QString& text, int width, const QString& fill,
                           const QString& hover) {
    auto* b = new QPushButton(text);
    b->setFixedWidth(width);
    b->setFont(make_font(12));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one
    // of them: in ConfirmDialog that could be Delete, in InputDialog it would compete with the
    // entry's own returnPressed.
    b->setAutoDefault(false);
    set_button_colours(b, fill, hover);
    return b;
}

// Title, fill, fixed size, application-modal, program icon: what both questions share.
void set_up_prompt(QDialog* dialog, const QString& title) {
    dialog->setWindowTitle(title);
    dialog->setObjectName("prompt");
    dialog->setStyleSheet(QString("#prompt { background: %1; }").arg(PANEL_COLOUR));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    apply_window_icon(dialog);
}

}  // namespace

// The constructor runs the whole dialog: it builds the widgets, then blocks in exec, so the answer
// is settled once the object exists. Only OK or Enter in the entry stores one; Cancel, Escape and
// closing the window leave it absent.
InputDialog::InputDialog(QWidget* parent, const QString& title, const QString& prompt)
    : QDialog(parent) {
    set_up_prompt(this, title);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(20, 16, 20, 16);
    v->setSpacing(0);
    v->addWidget(make_label(prompt, 13, FontWeight::Normal, TEXT_COLOUR));
    v->addSpacing(4);
    auto* entry = new QLineEdit;
    entry->setFixedWidth(240);
    entry->setFont(make_font(12));
    v->addWidget(entry);
    v->addSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* ok = prompt_button(QStringLiteral("OK"), 80, ACCENT_COLOUR, ACCENT2_COLOUR);
    auto* cancel = prompt_button(QStringLiteral("Cancel"), 80, BORDER_COLOUR, ACCENT_COLOUR);
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    row->addStretch(1);
    v->addLayout(row);

    auto accept_text = [this, entry] {
        // Trimming turns "  Photos " into "Photos". Blank input gives an answer that is present
        // but empty, which differs from cancelling, so callers have to handle both cases.
        answer_ = entry->text().trimmed();
        accept();
    };
    connect(ok, &QPushButton::clicked, this, accept_text);
    connect(entry, &QLineEdit::returnPressed, this, accept_text);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });  // answer stays absent
    // Ties the window to the size its layout asks for, so the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    entry->setFocus();
    // Has to stay last, after the connections, because nothing below it runs until the dialog
    // closes. It spins its own event loop, so calls queued by background tasks still reach the
    // file window while the question is open.
    exec();
}

// Also blocks in its constructor. Only a click on the Delete button stores Answer::Delete; Cancel,
// Escape and closing the window leave the answer at its initial value.
ConfirmDialog::ConfirmDialog(QWidget* parent, const QString& title, const QString& message)
    : QDialog(parent) {
    set_up_prompt(this, title);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 20, 24, 18);
    v->setSpacing(0);
    auto* text = make_label(message, 13, FontWeight::Normal, TEXT_COLOUR);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    // A fixed width with word wrap makes a long message grow downwards instead of widening the
    // dialog.
    text->setFixedWidth(320);
    v->addWidget(text);
    v->addSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* yes = prompt_button(QStringLiteral("Delete"), 90, DANGER_COLOUR, "#c0392b");
    auto* no = prompt_button(QStringLiteral("Cancel"), 90, BORDER_COLOUR, ACCENT_COLOUR);
    row->addStretch(1);
    row->addWidget(yes);
    row->addWidget(no);
    row->addStretch(1);
    v->addLayout(row);
    connect(yes, &QPushButton::clicked, this, [this] {
        answer_ = Answer::Delete;
        accept();
    });
    connect(no, &QPushButton::clicked, this, [this] { reject(); });
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    exec();
}

// Asks about one conflicting path, with count giving how many items conflict in all. With a count
// of 1 only the first sentence appears; with 3 the message adds that 3 items are already there and
// the tick box is offered. Like the other prompts, it blocks here until closed.
ConflictDialog::ConflictDialog(QWidget* parent, const QString& path, int count,
                               const QString& folder)
    : QDialog(parent) {
    set_up_prompt(this, QStringLiteral("Already There"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 20, 24, 18);
    v->setSpacing(0);
    // Both values go into one arg call, which fills the places in a single pass. With chained
    // calls, a file named "a%2.txt" would have its own %2 replaced by the folder.
    QString message = QString("'%1' is already in %2.").arg(path, folder);
    if (count > 1) message += QString("\n%1 items of this transfer are already there.").arg(count);
    auto* text = make_label(message, 13, FontWeight::Normal, TEXT_COLOUR);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setFixedWidth(360);
    v->addWidget(text);
    v->addSpacing(10);
    auto* all = new QCheckBox(QStringLiteral("Do this for all"));
    all->setFont(make_font(12));
    all->setVisible(count > 1);
    v->addWidget(all, 0, Qt::AlignHCenter);
    v->addSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    // One row per button, in the order shown from left to right; a new choice needs only a new
    // row.
    const struct {
        const char* text;
        ConflictAnswer answer;
        const char* fill;
    } choices[] = {{"Replace", ConflictAnswer::Replace, DANGER_COLOUR},
                   {"Skip", ConflictAnswer::Skip, BORDER_COLOUR},
                   {"Keep both", ConflictAnswer::KeepBoth, ACCENT_COLOUR}};
    for (const auto& choice : choices) {
        auto* b = prompt_button(QString::fromUtf8(choice.text), 90, choice.fill, ACCENT2_COLOUR);
        // The answer is copied into the handler because the table ends with the constructor, while
        // the buttons live as long as the dialog. There is no cancel button: after Escape or
        // closing the window, neither field has been set here.
        connect(b, &QPushButton::clicked, this, [this, all, answer = choice.answer] {
            answer_ = answer;
            // For a single conflict the tick box is hidden and unticked, so this stores false.
            for_all_ = all->isChecked();
            accept();
        });
        row->addWidget(b);
    }
    row->addStretch(1);
    v->addLayout(row);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    exec();
}

}  // namespace vexmir
