# zstd creation as whole processes, the engine's command line against zstd -T0 at levels 3 and 19.
add_executable(zstd_bench ${CMAKE_CURRENT_LIST_DIR}/zstd_bench.cpp)
set_target_properties(zstd_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(zstd_bench engine_command codecplugin)
