# Code generation of the Windows build. Users download the setup program from a web page, so it
# is built for size; and anyone can check that the published bytes come from a commit, so the
# same commit gives the same bytes in any folder. The test programs are built alike: what the
# tests run is the code that ships, with other compiled-in settings only.

# For size: the stripped program measured 0.88 MB with -Os against 1.35 MB with -O3; this code
# waits on the network and on child processes and never computes anything heavy. A section for
# every function and object lets the linker drop what nothing calls (another 12 KB).
add_compile_options(-Os -ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)

# For reproducibility: no link time in the PE header, and no build folder in the code (file
# names reach it through the libraries' source locations). GCC tries the last map first, so the
# build folder, which may lie inside the source folder, comes last.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=src -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
add_link_options(-Wl,--no-insert-timestamp)
