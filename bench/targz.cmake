# Extraction of compressed tars (gzip, xz, zstd) as two whole processes, ours (extract_bench --only)
# against bsdtar -xf, with the peak memory and temporary-folder bytes of our runs.
add_executable(targz_bench ${CMAKE_CURRENT_LIST_DIR}/targz_bench.cpp)
add_dependencies(targz_bench extract_bench)
