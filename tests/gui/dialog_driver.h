#pragma once
// Driving modal windows from a test: typing and clicking, answering the message boxes a dialog
// opens (recording their titles and texts), and acting on a modal dialog that code under test
// opens and waits for in its own nested event loop. Also a working folder laid out like an
// installed program, with the simulated adb and scrcpy in its bin/.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QTest>
#include <QTimer>

#include "resources.h"
#include "simulator.h"
#include "temp_dir.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vexmir::test {

// Makes a locale the program's default while it lives.
class DefaultLocale {
  public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(previous_); }
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

  private:
    QLocale previous_;
};

// Types into an entry as a user would, after selecting away what it held.
inline void type_into(QLineEdit* entry, const QString& text) {
    entry->setFocus();
    entry->selectAll();
    QTest::keyClick(entry, Qt::Key_Backspace);
    if (!text.isEmpty()) QTest::keyClicks(entry, text);
}

inline void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

struct SeenBox {
    std::string title;
    std::string text;
    QRect geometry;          // the box's client area on screen when it was answered
    QRect owner_geometry;    // that of the window it belongs to (empty without one)
    bool text_fits = false;  // the message's lines all inside the box, none cut short
};

// Whether a message box's text shows whole: its label is as tall as its wrapped lines need and
// lies inside the box, and no line is wider than the label.
inline bool message_fits(QMessageBox* box) {
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label) return false;
    const QRect in_box(label->mapTo(box, QPoint(0, 0)), label->size());
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& line : label->text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const bool wraps = label->wordWrap() || widest <= label->contentsRect().width();
    return wraps && box->rect().contains(in_box) &&
           label->height() >= label->heightForWidth(label->width());
}

// Watches for modal windows while it lives. Every QMessageBox that becomes the active modal
// widget is recorded and answered with the next queued answer (a button's text, or "close" for
// the window manager's close control); without one, its escape button (OK, or No) is pressed.
// Handlers registered with on_modal run once on the first other modal dialog of their type.
class ModalDriver {
  public:
    ModalDriver() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }

    void answer(const QString& reply) { answers_.push_back(reply); }

    template <class T>
    void on_modal(std::function<void(T*)> action) {
        handlers_.push_back({[](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; },
                             [action](QWidget* w) { action(dynamic_cast<T*>(w)); }});
    }

    std::vector<SeenBox> boxes;

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& b : boxes) out.push_back(b.title);
        return out;
    }

  private:
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w->property("vexmir_test_seen").toBool()) return;
        QPointer<QWidget> guard(w);
        // Act from a timer of its own: the action may open a nested loop of its own, and this
        // polling timer does not fire while its own handler runs.
        if (qobject_cast<QMessageBox*>(w)) {
            w->setProperty("vexmir_test_seen", true);
            QString reply = answers_.empty() ? QString() : answers_.front();
            if (!answers_.empty()) answers_.pop_front();
            QTimer::singleShot(0, &timer_, [this, guard, reply] {
                auto* box = qobject_cast<QMessageBox*>(guard.data());
                if (!box) return;
                QWidget* owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
                boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(),
                                 box->geometry(), owner ? owner->geometry() : QRect(),
                                 message_fits(box)});
                if (reply == QLatin1String("close")) {
                    box->close();
                    return;
                }
                for (QAbstractButton* b : box->buttons())
                    if (reply.isEmpty() ? b == box->escapeButton() : b->text() == reply) {
                        b->click();
                        return;
                    }
                ADD_FAILURE() << "no button '" << reply.toStdString() << "' in message box";
                box->close();
            });
            return;
        }
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
            if (!it->matches(w)) continue;
            auto run = it->run;
            handlers_.erase(it);
            w->setProperty("vexmir_test_seen", true);
            QTimer::singleShot(0, &timer_, [guard, run] {
                if (guard) run(guard.data());
            });
            return;
        }
    }

    QTimer timer_;
    std::deque<QString> answers_;
    struct Handler {
        std::function<bool(QWidget*)> matches;
        std::function<void(QWidget*)> run;
    };
    std::vector<Handler> handlers_;
};

// A working folder laid out like an installed program (bin/ with the simulated adb and scrcpy,
// config/), made current while it lives, with a simulated device behind it. The resource paths
// are fixed before the first change of folder so that fonts and icons stay found.
class InstallFolder {
  public:
    InstallFolder() : previous_(std::filesystem::current_path()) {
        icon_path();
        font_path();
        icons_dir();
        load_calsans();
        std::filesystem::create_directories(dir_ / "bin");
        std::filesystem::create_directories(dir_ / "config");
        std::filesystem::create_symlink(SimulatedDevice::adb_path(), dir_ / "bin" / "adb");
        std::filesystem::create_symlink(SimulatedDevice::scrcpy_path(), dir_ / "bin" / "scrcpy");
        std::filesystem::current_path(dir_.path());
    }
    ~InstallFolder() { std::filesystem::current_path(previous_); }

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

  private:
    TempDir dir_;
    std::filesystem::path previous_;
};

}  // namespace vexmir::test
