#pragma once
// The modal window in which the user pairs the computer with a device for wireless debugging,
// connects to a paired device over the network and drops that connection. It runs the mirror
// manager's wireless adb operations on the UI thread, reports each outcome in a message box of
// its own, remembers the typed addresses (never the pairing code) in the settings file, and
// tells its opener what happened: "connected", "disconnected" or nothing.

#include <optional>
#include <string>

#include <QDialog>
#include <QMessageBox>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vexmir {

class ConfigManager;
class ScrcpyManager;

inline constexpr char DEFAULT_CONNECT_PORT[] = "5555";

// The dialog's own message box: a coloured strip across its top (red for errors), the message
// and "OK" or "Yes"/"No", centred on the dialog that opened it.
class WirelessMessageBox : public QMessageBox {
  public:
    enum class Kind { Info, Error, YesNo };
    WirelessMessageBox(QWidget* parent, const QString& title, const QString& message, Kind kind);
    // Waits in a nested event loop; true for "Yes", false for "No" or a box closed by the
    // window manager, absent for the kinds without a question.
    std::optional<bool> ask();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void _centre_on_owner();

    Kind kind_;
    QAbstractButton* yes_ = nullptr;
};

class WirelessConnectionDialog : public QDialog {
  public:
    static constexpr int DIALOG_WIDTH = 600;
    static constexpr int DIALOG_HEIGHT = 680;
    static constexpr int DIALOG_MIN_HEIGHT = 580;

    // Builds the window, fills the entries (from a live wireless connection, else the
    // settings) and shows it application-modal; returns at once. config may be null.
    WirelessConnectionDialog(QWidget* parent, ScrcpyManager& scrcpy_manager, ConfigManager* config);

    // Waits in a nested event loop until the window closes, then gives the result:
    // "connected", "disconnected" or absent. (QWidget::show already means "make visible".)
    std::optional<std::string> run();

    const std::optional<std::string>& result() const { return result_; }

    // Checks on text trimmed of blanks: four groups of one to three ASCII digits joined by single
    // dots, each 0..255 (leading zeros allowed); a port of ASCII digits only, 1..65535; a pairing
    // code of exactly six ASCII digits.
    static bool _validate_ip(const QString& text);
    static bool _validate_port(const QString& text);
    static bool _validate_pairing_code(const QString& text);

    void _on_connect();
    void _on_pair();
    void _on_disconnect();
    // Saves the addresses and closes the window; also what the close control and Escape do.
    void _on_close();
    void reject() override;

    QLineEdit* ip_entry = nullptr;
    QLineEdit* port_entry = nullptr;
    QLineEdit* pair_address_entry = nullptr;
    QLineEdit* pair_port_entry = nullptr;
    QLineEdit* pair_code_entry = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* connect_btn = nullptr;
    QPushButton* pair_btn = nullptr;
    QPushButton* disconnect_btn = nullptr;
    QPushButton* close_btn = nullptr;

  private:
    void _build();
    void _load_inputs();
    void _save_inputs();
    void _update_status();
    std::optional<bool> _simple_dialog(const QString& title, const QString& message,
                                       WirelessMessageBox::Kind kind);

    ScrcpyManager& scrcpy_manager_;
    ConfigManager* config_;
    std::optional<std::string> result_;
    bool closed_ = false;
};

// Runs the wireless dialog to its end over parent and returns its result. Without a mirror
// manager it logs an error and returns absent.
std::optional<std::string> show_wireless_dialog(QWidget* parent, ScrcpyManager* scrcpy_manager,
                                                ConfigManager* config);
std::optional<std::string> show_wireless_dialog(QWidget* parent, ScrcpyManager& scrcpy_manager,
                                                ConfigManager& config);

}  // namespace vexmir
