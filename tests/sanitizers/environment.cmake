# Run-time options of the sanitized builds. CTest reads this file before it starts any test, so
# every test and every program a test starts (the simulated adb and scrcpy included) inherits them.
set(ENV{ASAN_OPTIONS} "detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_odr_violation=0")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
set(ENV{LSAN_OPTIONS} "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
set(ENV{TSAN_OPTIONS} "halt_on_error=1:second_deadlock_stack=1")
