#pragma once
// The panel's list of saved layout presets: one row per preset with "Load" and "Delete", or
// "It's so empty in here..." when there are none. The rows are a list model painted by a
// delegate, so that thousands of presets cost no widgets: the list is filled from the presets
// file once (through a short-lived cache) and then changed one row at a time.

#include <functional>
#include <string>
#include <vector>

#include "presets.h"

class QLabel;
class QListView;
class QRect;
class QStackedWidget;
class QStringListModel;
class QWidget;

namespace vexmir {

inline constexpr char EMPTY_PRESETS_TEXT[] = "It's so empty in here...";

class PresetList {
  public:
    // The two buttons of a row.
    enum class Action { Load, Delete };

    // `load` and `remove` run with the preset's name when its buttons are clicked.
    PresetList(const PresetStore& store, std::function<void(const std::string&)> load,
               std::function<void(const std::string&)> remove);
    PresetList(const PresetList&) = delete;
    PresetList& operator=(const PresetList&) = delete;

    // The list's frame, unparented until the caller places it.
    QWidget* widget() const;
    // Fills the rows from the presets (cached for a short while).
    void refresh();
    // A preset that was saved: a new name gets a row at the end, a known one keeps its row.
    void add(const std::string& name);
    // A preset that was deleted loses its row.
    void remove(const std::string& name);
    // The presets as last read, in file order.
    const Json& presets();
    // Makes the next read go to the file.
    void invalidate_cache();

    // The listed names in row order.
    std::vector<std::string> names() const;
    // The view of the rows, and where a row's button is in the view's viewport (empty for a row
    // that is not there).
    QListView* view() const { return view_; }
    QRect button_rect(int row, Action action) const;
    // The label shown instead of the rows when there are none.
    QLabel* empty_label() const { return empty_label_; }

  private:
    class Delegate;
    void show_rows_or_empty();

    PresetCache cache_;
    QStackedWidget* frame_ = nullptr;
    QListView* view_ = nullptr;
    QStringListModel* model_ = nullptr;
    Delegate* delegate_ = nullptr;
    QLabel* empty_label_ = nullptr;
};

}  // namespace vexmir
