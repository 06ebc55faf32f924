/*
 * Builds the row's widgets and repaints them from the recorder's state. The buttons only run the
 * caller's callbacks, so a click changes what is shown once sync runs again. sync derives the
 * texts, the record button's role and what is visible from the state it reads, and a timer repeats
 * it each second while recording. Outside recording nothing here polls, so the composing
 * percentage moves only when the owner calls sync.
 */
#include "panel/recording_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "recording/screen_recorder.h"
#include "theme.h"

namespace vexmir {

RecordingRow::RecordingRow(std::function<void()> toggle, std::function<void()> cancel) {
    widget_ = new QWidget;
    auto* column = new QVBoxLayout(widget_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    record_ = new QPushButton(QStringLiteral("Record"));
    record_->setFont(make_font(13));
    set_button_role(record_, ButtonRole::Secondary);
    QObject::connect(record_, &QPushButton::clicked, widget_, std::move(toggle));
    time_ = make_label(QString(), 13, FontWeight::Bold, DANGER_COLOUR);
    time_->setMinimumWidth(120);
    top->addWidget(record_, 1);
    top->addWidget(time_);
    column->addLayout(top);

    auto* composing = new QHBoxLayout;
    composing->setSpacing(8);
    progress_ = new QProgressBar;
    progress_->setRange(0, 100);
    progress_->setFormat(QStringLiteral("Composing %p%"));
    progress_->setFont(make_font(12));
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setFont(make_font(13));
    set_button_role(cancel_, ButtonRole::Secondary);
    QObject::connect(cancel_, &QPushButton::clicked, widget_, std::move(cancel));
    composing->addWidget(progress_, 1);
    composing->addWidget(cancel_);
    column->addLayout(composing);

    tick_ = new QTimer(widget_);
    tick_->setInterval(1000);
    // The tick reads the pointer kept by the last sync, so a recorder must stay alive while its
    // recording is shown, or be replaced through sync(nullptr) first, which also stops the timer.
    QObject::connect(tick_, &QTimer::timeout, widget_, [this] { sync(recorder_); });
    sync(nullptr);
}

void RecordingRow::sync(const Recorder* recorder) {
    recorder_ = recorder;
    const RecorderState state = recorder ? recorder->state() : RecorderState::Idle;
    const bool recording = state == RecorderState::Recording;
    const bool composing = state == RecorderState::Composing;
    record_->setText(recording ? QStringLiteral("Stop Recording") : QStringLiteral("Record"));
    set_button_role(record_, recording ? ButtonRole::Danger : ButtonRole::Secondary);
    // A null recorder counts as Idle above, so it is tested again here to keep the button
    // disabled; Finishing and Composing disable it too.
    record_->setEnabled(recorder && (state == RecorderState::Idle || recording));
    if (recording) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - recorder->recording_since());
        time_->setText(
            QStringLiteral("\u25CF REC %1").arg(QString::fromStdString(elapsed_text(elapsed))));
        // Starting a running timer begins its second anew, so frequent sync calls would keep
        // pushing the tick back.
        if (!tick_->isActive()) tick_->start();
    } else {
        time_->setText(state == RecorderState::Finishing ? QStringLiteral("Finishing\u2026")
                                                         : QString());
        tick_->stop();
    }
    progress_->setVisible(composing);
    cancel_->setVisible(composing);
    // Composing implies a recorder, since null maps to Idle.
    if (composing) progress_->setValue(recorder->compose_percent());
}

}  // namespace vexmir
