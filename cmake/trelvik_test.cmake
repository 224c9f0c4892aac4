# trelvik_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; each TEST becomes its own CTest case so ctest runs them in parallel.
function(trelvik_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${ARG_PROPERTIES})
endfunction()

# trelvik_tests_from_glob(<prefix> LIBS <targets...>)
# Every *_test.cpp below the current folder becomes its own test executable <prefix>_<name>,
# so one broken file never hides the others.
function(trelvik_tests_from_glob prefix)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(file IN LISTS files)
        get_filename_component(stem ${file} NAME_WE)
        trelvik_test(${prefix}_${stem} SOURCES ${file} LIBS ${ARG_LIBS})
    endforeach()
endfunction()
