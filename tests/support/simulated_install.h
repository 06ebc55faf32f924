#pragma once
// A working directory whose bin/ holds the simulated adb and scrcpy, as an installed Vexmir has,
// with a simulated device behind them.

#include <unistd.h>

#include <filesystem>

#include "simulator.h"
#include "temp_dir.h"

namespace vexmir::test {

class SimulatedInstall {
  public:
    SimulatedInstall() : old_cwd_(std::filesystem::current_path()) {
        std::filesystem::create_directories(dir_ / "bin");
        std::filesystem::create_symlink(SimulatedDevice::adb_path(), dir_ / "bin" / "adb");
        std::filesystem::create_symlink(SimulatedDevice::scrcpy_path(), dir_ / "bin" / "scrcpy");
        std::filesystem::current_path(dir_.path());
    }
    ~SimulatedInstall() { std::filesystem::current_path(old_cwd_); }

    const std::filesystem::path& path() const { return dir_.path(); }
    SimulatedDevice device;

  private:
    TempDir dir_;
    std::filesystem::path old_cwd_;
};

}  // namespace vexmir::test
