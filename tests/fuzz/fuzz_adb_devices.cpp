// `adb devices` output and the texts read from it: every device has a serial without blanks
// and a state that agrees with its state text.

#include "adb/adb_parser.h"
#include "fuzz_check.h"
#include "text.h"

using namespace vexmir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output = fuzz::text_of(data, size);
    for (const AdbDevice& device : parse_adb_devices(output)) {
        fuzz::check(!device.serial.empty(), "a device without a serial");
        fuzz::check(device.serial.find_first_of(" \t\r\n") == std::string::npos,
                    "a serial with a blank in it");
        fuzz::check(device.state == parse_adb_device_state(device.state_text),
                    "the state differs from its state text's");
        fuzz::check(device.state_text == trim(device.state_text), "an untrimmed state text");
        (void)connection_mode_of(device.serial);
    }
    // A property value as `adb shell getprop` answers it is read trimmed.
    (void)is_wireless_serial(trim(output));
    return 0;
}
