# Listing and extracting a plain tar of many entries as whole processes, ours (engine_command) against bsdtar.
add_executable(tar_bench ${CMAKE_CURRENT_LIST_DIR}/tar_bench.cpp)
set_target_properties(tar_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(tar_bench engine_command codecplugin)
