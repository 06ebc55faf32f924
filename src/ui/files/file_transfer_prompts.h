#pragma once
// The small modal questions of the file transfer window: a line of text and a deletion for its
// device pane, and what to do with a file a transfer would write over. Constructing one shows
// it and waits, in a nested event loop, until the user has answered; the answer stays readable
// after the window is gone.

#include <optional>

#include <QDialog>
#include <QString>

#include "adb/transfer_plan.h"

namespace vexmir {

// One line of text from the user (a folder name, a new name).
class InputDialog : public QDialog {
  public:
    InputDialog(QWidget* parent, const QString& title, const QString& prompt);
    // The text typed, trimmed, after "OK" or Enter (possibly empty); nothing after "Cancel" or the
    // close button.
    std::optional<QString> answer() const { return answer_; }

  private:
    std::optional<QString> answer_;
};

// Whether to go on with a deletion; the confirming button always reads "Delete".
class ConfirmDialog : public QDialog {
  public:
    enum class Answer { Delete, Cancel };

    ConfirmDialog(QWidget* parent, const QString& title, const QString& message);
    // Delete only when the user chose "Delete"; "Cancel" and the close button give Cancel.
    Answer answer() const { return answer_; }

  private:
    Answer answer_ = Answer::Cancel;
};

// What to do with something a transfer would write over: "Replace", "Skip" or "Keep both", with
// "Do this for all" for the conflicts still to come.
class ConflictDialog : public QDialog {
  public:
    // `path` below `folder` is already there; `count` conflicts are left, this one included.
    ConflictDialog(QWidget* parent, const QString& path, int count, const QString& folder);
    // Nothing when the user closed the question: the batch then copies nothing.
    std::optional<ConflictAnswer> answer() const { return answer_; }
    bool for_all() const { return for_all_; }

  private:
    std::optional<ConflictAnswer> answer_;
    bool for_all_ = false;
};

}  // namespace vexmir
