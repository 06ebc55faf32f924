// Stand-in for the two scrcpy processes on Windows: opens one plain, framed top-level window per
// title given on the command line and runs until killed.

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// Destroying any one window posts the quit message, which ends the loop in main and takes the
// remaining windows down with the process.
LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int main() {
    int argc = 0;
    // Parsing the wide command line keeps titles in UTF-16, which main's narrow arguments might
    // not preserve.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    // The first entry is the program's own name, so titles start at the second.
    std::vector<std::wstring> titles(argv + 1, argv + argc);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    window_class.lpszClassName = L"VexmirTestMirror";
    RegisterClassExW(&window_class);
    int offset = 0;
    // Each window is shifted by 60 pixels, the first at 40,40 and the second at 100,100, so
    // neither fully covers the other.
    for (const auto& title : titles) {
        CreateWindowExW(0, window_class.lpszClassName, title.c_str(),
                        WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40 + offset, 40 + offset, 400, 300,
                        nullptr, nullptr, window_class.hInstance, nullptr);
        offset += 60;
    }
    MSG message;
    // GetMessageW returns 0 for the quit message and -1 on an error, so both must end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
