#pragma once
// The modal window in which the user pairs the computer with a device for wireless debugging,
// connects to a paired device over the network and drops that connection. The device link runs
// each adb operation in the background while its button is busy, so the window keeps answering;
// each outcome is reported in a message box of the dialog's own. It remembers the typed addresses
// (never the pairing code) in the settings file and tells its opener what happened: connected,
// disconnected or nothing.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QImage>
#include <QMessageBox>

#include "adb/adb_parser.h"
#include "adb/qr_pairing.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vexmir {

class ConfigManager;
class DeviceLink;

inline constexpr char DEFAULT_CONNECT_PORT[] = "5555";

// The dialog's own message box: a coloured strip across its top (red for errors), the message
// and "OK" or "Yes"/"No", centred on the dialog that opened it.
class WirelessMessageBox : public QMessageBox {
  public:
    enum class Kind { Info, Error, YesNo };
    // A box of the kind with its title and message, owned by parent (the dialog).
    WirelessMessageBox(QWidget* parent, const QString& title, const QString& message, Kind kind);
    // Waits in a nested event loop; true for "Yes", false for "No" or a box closed by the
    // window manager, absent for the kinds without a question.
    std::optional<bool> ask();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void centre_on_owner();

    Kind kind_;
    QAbstractButton* yes_button_ = nullptr;
};

// The QR code of text (libqrencode, error correction M): dark modules on white with a quiet zone
// of four modules, each module module_pixels wide.
QImage render_qr_code(const std::string& text, int module_pixels);

// The window that shows a QR pairing code with one line of instructions and searches the
// network for the handheld that scanned it, until it paired and knows where to connect, the
// search failed or timed out, or the user cancelled.
class QrPairingView : public QDialog {
  public:
    // Pixels per QR module: about 300 pixels for the code, readable at arm's length.
    static constexpr int MODULE_PIXELS = 8;

    struct Widgets {
        QLabel* code_label = nullptr;  // the QR code's picture
        QLabel* status_label = nullptr;
        QPushButton* cancel_button = nullptr;
    };

    // Shows code over parent (application-modal) and starts the search with adb; timeout is the
    // search's limit.
    QrPairingView(QWidget* parent, const Adb& adb, QrPairingCode code,
                  std::chrono::milliseconds timeout = QR_PAIRING_TIMEOUT);
    ~QrPairingView() override;

    // Waits until the window closes; the search's last report (Connecting with the address,
    // Failed or TimedOut), absent when cancelled.
    std::optional<QrPairingUpdate> run();

    const QrPairingCode& code() const { return code_; }
    const Widgets& widgets() const { return widgets_; }

  private:
    void on_update(const QrPairingUpdate& update);

    QrPairingCode code_;
    Widgets widgets_;
    std::optional<QrPairingUpdate> outcome_;
    std::unique_ptr<QrPairingSearch> search_;
};

// What a wireless dialog did, for its opener to act on.
enum class WirelessResult { Connected, Disconnected };

// How the device is attached, as the status line shows it.
enum class ConnectionStatus { None, Wireless, Usb };

// The status of a serial (absent: no device) and its connection mode (absent: read from the
// serial's form).
ConnectionStatus connection_status(const std::optional<std::string>& serial,
                                   const std::optional<ConnectionMode>& mode);

class WirelessConnectionDialog : public QDialog {
  public:
    static constexpr int DIALOG_WIDTH = 600;
    static constexpr int DIALOG_HEIGHT = 680;
    static constexpr int DIALOG_MIN_HEIGHT = 580;

    // The dialog's entries, status line and buttons, for code that drives it like a user.
    struct Widgets {
        QLineEdit* connect_ip_edit = nullptr;
        QLineEdit* connect_port_edit = nullptr;
        QLineEdit* pair_ip_edit = nullptr;
        QLineEdit* pair_port_edit = nullptr;
        QLineEdit* pair_code_edit = nullptr;
        QLabel* status_label = nullptr;
        QPushButton* connect_button = nullptr;
        QPushButton* pair_button = nullptr;
        QPushButton* qr_button = nullptr;
        QPushButton* disconnect_button = nullptr;
        QPushButton* close_button = nullptr;
    };

    // Builds the window, fills the entries (from a live wireless connection, else the
    // settings) and shows it application-modal; returns at once. config may be null.
    WirelessConnectionDialog(QWidget* parent, DeviceLink& link, ConfigManager* config);
    // Stops a pairing still running; other operations end by their own time-outs, unheard.
    ~WirelessConnectionDialog() override;

    // Waits in a nested event loop until the window closes, then gives the result: connected,
    // disconnected (the later success wins) or absent. (QWidget::show already means "make
    // visible".)
    std::optional<WirelessResult> run();

    // The result so far.
    const std::optional<WirelessResult>& result() const { return result_; }

    // The widgets the user types into and clicks.
    const Widgets& widgets() const { return widgets_; }

    // Saves the addresses and closes the window: what "Close", the close control and Escape do.
    void reject() override;

  private:
    void build();
    void load_inputs();
    void save_inputs();
    void update_status();
    void on_connect();
    void on_pair();
    void on_qr_pair();
    // Shows the QR code, and connects to the handheld that scanned it and paired.
    void pair_by_qr_code(const std::string& adb_program);
    // Connects as "Connect Now" does, in the background; when the port no longer answers, at the
    // port the handheld at ip offers on the network now (the port entry follows). A success sets
    // the result and calls connected; a failure gets a box.
    void connect_now(const QString& ip, const QString& port, std::function<void()> connected);
    void on_disconnect();
    void on_close();
    std::optional<bool> ask(const QString& title, const QString& message,
                            WirelessMessageBox::Kind kind);

    DeviceLink& link_;
    ConfigManager* config_;
    Widgets widgets_;
    std::optional<WirelessResult> result_;
    bool closed_ = false;
    bool disconnecting_ = false;
    // Asked by a running pairing on its worker; set when the dialog closes.
    std::shared_ptr<std::atomic<bool>> stop_pairing_ = std::make_shared<std::atomic<bool>>(false);
};

// Runs the wireless dialog to its end over parent and returns its result. Without a device link
// it logs an error and returns absent.
std::optional<WirelessResult> run_wireless_dialog(QWidget* parent, DeviceLink* link,
                                                  ConfigManager* config);

}  // namespace vexmir
