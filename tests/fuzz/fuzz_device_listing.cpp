// The device folder listing (`ls -1pL` names, `ls -la` sizes, `ls -lR` trees) and the name texts
// built from it.

#include "adb/file_transfer_adb.h"
#include "fuzz_check.h"

using namespace vexmir;

// The same bytes go through the names, sizes and tree readers in turn, so each one also has to
// cope with text laid out for the others.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string output = fuzz::text_of(data, size);
    auto entries = parse_ls_names(output);
    for (const DeviceEntry& entry : entries) {
        fuzz::check(entry.name != "." && entry.name != "..", "the folder itself listed");
        (void)file_type_icon_name(entry.name);
        (void)device_child_path("/sdcard/", entry.name);
        const std::string quoted = shell_quote(entry.name);
        fuzz::check(!quoted.empty(), "an empty shell word");
    }
    sort_device_entries(entries);
    // Comparing neighbours is enough: if no file stands directly before a folder, no file stands
    // before any folder. Starting at 1 skips lists with no entry or just one.
    for (size_t i = 1; i < entries.size(); ++i)
        fuzz::check(entries[i - 1].is_dir || !entries[i].is_dir, "a file sorted before a folder");
    for (const auto& [name, bytes] : parse_ls_sizes(output)) {
        fuzz::check(bytes >= 0, "a negative size");
        fuzz::check(!format_size(bytes).empty(), "a size without a text");
        fuzz::check(name != "." && name != "..", "the folder itself sized");
    }
    for (const TreeNode& node : parse_ls_tree(output, "/sdcard/DCIM")) {
        fuzz::check(!node.path.empty() && node.path.front() != '/',
                    "a tree path not below its root");
        // A folder has to carry size 0, so a size on its own listing line must not end up in its
        // node.
        fuzz::check(node.size >= 0 && (!node.is_dir || node.size == 0), "a size out of place");
    }
    (void)unescape_ls(output);
    return 0;
}
