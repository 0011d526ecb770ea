# Extracting many symbolic links as whole processes, ours (engine_command) against bsdtar.
add_executable(links_bench ${CMAKE_CURRENT_LIST_DIR}/links_bench.cpp)
set_target_properties(links_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(links_bench engine_command codecplugin)
