# Prints the sanitizers' run-time options as shell exports: cmake -P print-environment.cmake
include(${CMAKE_CURRENT_LIST_DIR}/environment.cmake)
foreach(name ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "export ${name}='$ENV{${name}}'")
endforeach()
