# The settings of a native Linux program of the rig built as a project of its own (an external
# project of the Windows build, or a benchmark's): C++17, the warnings as errors, includes from
# the repository's root, given as SOURCE_ROOT.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
add_compile_options(-Wall -Wextra -Werror)
include_directories(${SOURCE_ROOT})
