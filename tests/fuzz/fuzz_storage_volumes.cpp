// `ls /storage/` output: each volume is a folder under /storage with a button text.

#include "adb/file_transfer_adb.h"
#include "fuzz_check.h"

using namespace vexmir;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const QuickPath& volume : parse_storage_volumes(fuzz::text_of(data, size))) {
        fuzz::check(volume.path.rfind("/storage/", 0) == 0 && volume.path.size() > 9,
                    "a volume outside /storage");
        fuzz::check(volume.path.back() != '/', "a volume path with a trailing slash");
        fuzz::check(!volume.text.empty(), "a volume without a button text");
    }
    return 0;
}
