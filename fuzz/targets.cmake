# The fuzz targets (fuzz/fuzz_<name>.cpp), shared by fuzz/CMakeLists.txt and
# tests/fuzz_replay/CMakeLists.txt. A target that needs sources beyond the
# libraries lists them in bix_fuzz_extra_sources_<name>.
set(bix_fuzz_targets archive names lz filters ppmd script messages extract)
set(bix_fuzz_extra_sources_script ${CMAKE_SOURCE_DIR}/app/setup_script.cpp ${CMAKE_SOURCE_DIR}/htmlview/html_text.cpp)
