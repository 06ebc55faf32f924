#pragma once
// The two small modal questions of the file transfer window's device pane. Constructing one shows
// it and waits, in a nested event loop, until the user has answered; the answer stays readable
// after the window is gone.

#include <optional>

#include <QDialog>
#include <QString>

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

}  // namespace vexmir
