# Build settings shared by every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Large files everywhere: offsets beyond 4 GiB must survive every seek.
add_compile_definitions(_FILE_OFFSET_BITS=64 _LARGEFILE64_SOURCE)

if(BREMMEL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "BREMMEL_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
    endif()
    if(BREMMEL_SANITIZE OR BREMMEL_TSAN)
        message(FATAL_ERROR "BREMMEL_FUZZ brings its own sanitizers")
    endif()
    # Coverage for libFuzzer in all of our code; the fuzz executables link libFuzzer itself.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(BREMMEL_SANITIZE AND BREMMEL_TSAN)
    message(FATAL_ERROR "BREMMEL_SANITIZE and BREMMEL_TSAN cannot be combined")
endif()
if(BREMMEL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # GCC's flow analysis is confused by the sanitizer's instrumentation and reports uninitialised
    # reads inside the standard library (std::function, std::optional); the normal build keeps the check.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-maybe-uninitialized)
    endif()
endif()
if(BREMMEL_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Warnings for our own code only; third-party headers come in as system headers.
set(BREMMEL_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND BREMMEL_WARNINGS -Wshadow=local)
else()
    list(APPEND BREMMEL_WARNINGS -Wshadow-uncaptured-local)
endif()

# bremmel_library(<name> SHARED|STATIC <folder> [EXCLUDE <regex>] [LINKS ...])
# Builds every .cpp below <folder> (but those matching EXCLUDE) into one library whose include root
# is the source tree.
function(bremmel_library name kind folder)
    cmake_parse_arguments(ARG "" "EXCLUDE" "LINKS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp" "${folder}/*.c")
    if(ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
    endif()
    add_library(${name} ${kind} ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_compile_options(${name} PRIVATE ${BREMMEL_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# bremmel_test(<name> <folder> [LINKS ...])
# One GoogleTest executable from every .cpp in <folder>; each test case is a ctest test.
function(bremmel_test name folder)
    cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_compile_options(${name} PRIVATE ${BREMMEL_WARNINGS})
    target_link_libraries(${name} PRIVATE test-support ${ARG_LINKS} GTest::gmock GTest::gtest)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120 ENVIRONMENT "BREMMEL_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
