#pragma once
// The program keeps its text as UTF-8 std::string; widgets take QString.

#include <string>

#include <QString>

namespace vexmir {

inline QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace vexmir
