#pragma once
// The panel's list of saved layout presets: one row per preset with "Load" and "Delete", or
// "It's so empty in here..." when there are none. It reads the presets through a short-lived
// cache and is rebuilt only when asked.

#include <functional>
#include <string>
#include <vector>

#include "presets.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace vexmir {

inline constexpr char EMPTY_PRESETS_TEXT[] = "It's so empty in here...";

class PresetList {
  public:
    // One listed preset as shown.
    struct Row {
        std::string name;
        QLabel* label = nullptr;
        QPushButton* load = nullptr;
        QPushButton* remove = nullptr;
    };

    // `load` and `remove` run with the preset's name when its buttons are clicked.
    PresetList(const PresetStore& store, std::function<void(const std::string&)> load,
               std::function<void(const std::string&)> remove);
    PresetList(const PresetList&) = delete;
    PresetList& operator=(const PresetList&) = delete;

    // The scrolling frame, unparented until the caller places it.
    QWidget* widget() const;
    // Rebuilds the rows from the presets (cached for a short while).
    void refresh();
    // The presets as last read, in file order.
    const Json& presets();
    // Makes the next read go to the file.
    void invalidate_cache();

    // The rows in list order, and the empty-list label (null while rows are shown).
    const std::vector<Row>& rows() const { return rows_; }
    QLabel* empty_label() const { return empty_label_; }

  private:
    void clear();

    PresetCache cache_;
    std::function<void(const std::string&)> load_;
    std::function<void(const std::string&)> remove_;
    QScrollArea* frame_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    std::vector<Row> rows_;
    QLabel* empty_label_ = nullptr;
};

}  // namespace vexmir
