# Archives of many entries as whole processes: a zip of small files tested and extracted against
# unzip, and the peak memory per entry of a delete, rename and add on a 7z of long names.
add_executable(many_entries_bench ${CMAKE_CURRENT_LIST_DIR}/many_entries_bench.cpp)
set_target_properties(many_entries_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(many_entries_bench engine_command codecplugin)
