// The settings' device-to-profile mapping: look-ups by serial and by a wireless device's serial
// number (which never write), remembering (with the device's scale forgotten), noting a serial
// number and forgetting, each with one write of the settings file at most.

#include <gtest/gtest.h>

#include "device_profile_map.h"
#include "log_capture.h"
#include "temp_dir.h"

using namespace vexmir;

namespace {

class DeviceProfileMapTest : public ::testing::Test {
  protected:
    // A settings file as a run finds it at its start.
    void settings(const std::string& json) {
        test::write_file(path(), json);
        config_ = std::make_unique<ConfigManager>(path());
        map_ = std::make_unique<DeviceProfileMap>(*config_);
    }
    std::string path() const { return (dir / "config.json").string(); }
    ConfigManager& config() { return *config_; }
    DeviceProfileMap& map() { return *map_; }
    Json mapping() { return config().get("device_profiles"); }
    int writes() const { return logs.count("Saving config:"); }

    test::TempDir dir;
    test::LogCapture logs;
    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<DeviceProfileMap> map_;
};

}  // namespace

TEST_F(DeviceProfileMapTest, LookUpBySerialThenBySerialNumber) {
    struct Case {
        std::string stored;
        std::string serial;
        std::optional<std::string> number;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {R"({"R58M": "ayn_thor"})", "R58M", std::nullopt, "ayn_thor"},
        {R"({"R58M": "ayn_thor"})", "OTHER", std::nullopt, std::nullopt},
        // A new port: found by the serial number alone.
        {R"({"THORSN01": "rp5_rds"})", "192.168.1.50:37001", "THORSN01", "rp5_rds"},
        // The serial first, whatever the number holds.
        {R"({"192.168.1.50:41234": "rp5_rds", "THORSN01": "ayn_thor"})", "192.168.1.50:41234",
         "THORSN01", "rp5_rds"},
        // Shapes written by hand that carry no key.
        {R"({"R58M": 3})", "R58M", std::nullopt, std::nullopt},
        {R"(["R58M"])", "R58M", "SN", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + " " + c.serial);
        settings(R"({"max_fps": 90, "device_profiles": )" + c.stored + "}");
        EXPECT_EQ(map().look_up(c.serial, c.number), c.key);
        EXPECT_EQ(writes(), 0);
        EXPECT_TRUE(test::read_file(path()).find(c.stored) != std::string::npos);
    }
    // Without the member at all.
    settings("{}");
    EXPECT_EQ(map().look_up("R58M", "SN"), std::nullopt);
}

TEST_F(DeviceProfileMapTest, NotingTheSerialNumberWritesOnlyAChange) {
    settings(R"({"device_profiles": {"192.168.1.50:41234": "rp5_rds", "THORSN01": "ayn_thor"}})");
    map().note_serial_number("THORSN01", "rp5_rds");
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(mapping(), (Json{{"192.168.1.50:41234", "rp5_rds"}, {"THORSN01", "rp5_rds"}}));
    // The next connection, on another port, finds it.
    EXPECT_EQ(map().look_up("192.168.1.50:37001", "THORSN01"), "rp5_rds");
    map().note_serial_number("THORSN01", "rp5_rds");
    EXPECT_EQ(writes(), 1);

    // A full disk is said once by the settings and loses nothing in memory.
    settings(R"({"device_profiles": {"192.168.1.50:41234": "rp5_rds"}})");
    QStringList said;
    QObject::connect(&config(), &ConfigManager::saveFailed,
                     [&](const QString& notice) { said << notice; });
    {
        const test::FileSizeLimit full(1);
        map().note_serial_number("THORSN01", "rp5_rds");
    }
    EXPECT_EQ(said, QStringList{"Settings not saved: file too large"});
    EXPECT_EQ(map().look_up("192.168.1.50:37001", "THORSN01"), "rp5_rds");
}

TEST_F(DeviceProfileMapTest, RememberSetsSerialAndNumberAndForgetsTheScaleInOneWrite) {
    settings(R"({"device_profiles": {"OTHER": "ayn_thor", "THORSN01": "ayn_thor"},
                 "device_scales": {"192.168.1.50:41234": 0.7, "OTHER": 0.5}, "max_fps": 90})");
    map().remember("192.168.1.50:41234", "THORSN01", "rp5_rds");
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(
        mapping(),
        (Json{{"OTHER", "ayn_thor"}, {"THORSN01", "rp5_rds"}, {"192.168.1.50:41234", "rp5_rds"}}));
    EXPECT_EQ(config().get("device_scales"), (Json{{"OTHER", 0.5}}));
    EXPECT_EQ(config().get("max_fps"), 90);

    // Members of another shape are replaced; both are there afterwards.
    settings(R"({"device_profiles": "broken", "device_scales": [1]})");
    map().remember("R58M", std::nullopt, "ayn_thor");
    EXPECT_EQ(mapping(), (Json{{"R58M", "ayn_thor"}}));
    EXPECT_EQ(config().get("device_scales"), Json::object());

    const test::FileSizeLimit full(1);
    EXPECT_THROW(map().remember("R58M", std::nullopt, "rp5_rds"), std::runtime_error);
}

TEST_F(DeviceProfileMapTest, ForgetRemovesSerialAndNumberAndWritesOnlyAChange) {
    settings(R"({"device_profiles": {"192.168.1.50:41234": "rp5_rds", "THORSN01": "rp5_rds",
                                     "OTHER": "ayn_thor"}})");
    map().forget("192.168.1.50:41234", "THORSN01");
    EXPECT_EQ(mapping(), (Json{{"OTHER", "ayn_thor"}}));
    EXPECT_EQ(map().look_up("192.168.1.50:37001", "THORSN01"), std::nullopt);
    EXPECT_EQ(writes(), 1);
    map().forget("192.168.1.50:41234", "THORSN01");
    map().forget("OTHER2");
    EXPECT_EQ(writes(), 1);
}
