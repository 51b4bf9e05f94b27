# Helpers shared by the top-level, test and benchmark lists.

function(vantelis_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Headers that nearly every source includes (the standard library's, OpenCV's, Qt's for windows,
# the test framework's for tests) take a third of a compile. They are compiled once for each kind
# of target, by its first target, and the others of that kind use what it made.
set(VANTELIS_PCH_core <algorithm> <atomic> <cmath> <cstdint> <cstdio> <cstring> <functional> <map>
  <memory> <mutex> <string> <thread> <vector> <opencv2/core.hpp> <opencv2/imgcodecs.hpp>
  <opencv2/imgproc.hpp>)
set(VANTELIS_PCH_gui ${VANTELIS_PCH_core} <QApplication> <QCheckBox> <QComboBox> <QDialog>
  <QGridLayout> <QHBoxLayout> <QLabel> <QLineEdit> <QListWidget> <QPainter> <QPointer> <QPushButton>
  <QTimer> <QVBoxLayout>)
set(VANTELIS_PCH_test ${VANTELIS_PCH_core} <chrono> <filesystem> <gmock/gmock.h> <gtest/gtest.h>)
set(VANTELIS_PCH_test_gui ${VANTELIS_PCH_gui} <chrono> <filesystem> <gmock/gmock.h> <gtest/gtest.h>
  <QTest>)
function(vantelis_precompiled target kind)
  if(NOT VANTELIS_PCH)
    return()
  endif()
  get_property(first GLOBAL PROPERTY VANTELIS_PCH_FIRST_${kind})
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    target_precompile_headers(${target} PRIVATE ${VANTELIS_PCH_${kind}})
    set_property(GLOBAL PROPERTY VANTELIS_PCH_FIRST_${kind} ${target})
  endif()
endfunction()

# One static library per core source folder (vantelis_<folder>), each linking the folders
# listed before it. A folder without sources yet still gets a library so that the order holds.
function(vantelis_core_libraries)
  set(previous "")
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
    list(FILTER sources EXCLUDE REGEX "/gui/")
    set(lib vantelis_${folder})
    set(cpp_sources ${sources})
    list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
    if(cpp_sources)
      add_library(${lib} STATIC ${sources})
      vantelis_warnings(${lib})
      vantelis_precompiled(${lib} core)
      set(scope PUBLIC)
    else()
      add_library(${lib} INTERFACE)
      set(scope INTERFACE)
    endif()
    target_include_directories(${lib} ${scope} ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${lib} ${scope} ${previous} ${OpenCV_LIBS} PkgConfig::EXIV2 Threads::Threads)
    target_include_directories(${lib} SYSTEM ${scope} ${OpenCV_INCLUDE_DIRS})
    set(previous ${lib})
  endforeach()
endfunction()

# tests/<folder>/*.cpp -> test_<folder> linking vantelis_<folder>;
# tests/<folder>/gui/*.cpp -> test_<folder>_gui linking vantelis_gui.
# Every test is registered with CTest and labelled with its folder.
#
# VANTELIS_TEST_SELECTION, when set, names a file of lines "test_<program> <source> ...", sources
# relative to tests/: only the programs listed are made, each of the sources listed alone (a build
# that runs only some tests, as the ThreadSanitizer build does, compiles no other test file).
function(vantelis_test_folder folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  file(GLOB gui_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/gui/*.cpp)
  if(VANTELIS_TEST_SELECTION)
    vantelis_selected_test_sources(test_${folder} sources)
    vantelis_selected_test_sources(test_${folder}_gui gui_sources)
  endif()
  if(sources)
    add_executable(test_${folder} ${sources})
    vantelis_test_batches(test_${folder})
    vantelis_precompiled(test_${folder} test)
    target_link_libraries(test_${folder} PRIVATE vantelis_test_home vantelis_${folder} vantelis_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    vantelis_warnings(test_${folder})
    vantelis_test_processes(test_${folder} "${folder}")
  endif()
  if(gui_sources)
    add_executable(test_${folder}_gui ${gui_sources})
    vantelis_test_batches(test_${folder}_gui)
    vantelis_precompiled(test_${folder}_gui test_gui)
    set_target_properties(test_${folder}_gui PROPERTIES AUTOMOC ON)
    target_link_libraries(test_${folder}_gui PRIVATE vantelis_test_home vantelis_gui vantelis_test_support_gui Qt6::Test GTest::gtest GTest::gmock)
    vantelis_warnings(test_${folder}_gui)
    vantelis_test_processes(test_${folder}_gui "${folder};gui")
  endif()
endfunction()

# A test program's sources are compiled VANTELIS_TEST_BATCH at a time as one (1: each alone; 0: all
# as one). Each test file includes much the same headers of the test framework, OpenCV and Qt and
# makes much the same template code from them, once for a batch: six test files compiled in 24 s
# together against 58 s apart, seventeen in 45 s. So the names a test file keeps to itself (in an
# unnamed namespace) are each test program's own: no two of its files define one alike.
function(vantelis_test_batches program)
  if(NOT VANTELIS_TEST_BATCH EQUAL 1)
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTELIS_TEST_BATCH})
    # A fixture in a file's unnamed namespace is still that file's alone when the file is compiled
    # as part of a batch; the compiler, seeing it outside the batch's main file, would warn.
    target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Registers a test program's tests with CTest, labelled with labels.
#
# By default its tests are spread over processes that each run every n-th test in the program's
# order (Google Test's own sharding): one process for each half minute that
# VANTELIS_TEST_SECONDS_<program> says its tests take on one processor (one when unset). A sanitized
# test program takes about a second to start and to check for leaks when it ends, which with one
# process a test was as long as the tests themselves. The processes run side by side, the longest
# first. Each runs its tests in a shuffled order and prints the seed; a process passes only when
# every test of its share ran to its end (a test that ends the program with status 0 fails it,
# naming the tests left unrun), and its output ends with the names of its skipped tests; when one
# fails, each of its tests runs again alone, so that every failing test is named
# (scripts/test-shard).
#
# With VANTELIS_TEST_EACH, each test is a CTest of its own instead (ctest -R <Suite.Name>), run
# through scripts/test-shard --one, which holds it to the same account; CTest shows a skipped test
# as skipped.
function(vantelis_test_processes program labels)
  if(VANTELIS_TEST_EACH)
    # The discovery runs the program through the same command (the listing runs as it is).
    set_target_properties(${program} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/test-shard;--one")
    gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS "${labels}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    return()
  endif()
  set(seconds 1)
  if(VANTELIS_TEST_SECONDS_${program})
    set(seconds ${VANTELIS_TEST_SECONDS_${program}})
  endif()
  math(EXPR count "(${seconds} + 29) / 30")
  math(EXPR cost "${seconds} / ${count}")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(name ${program}.${number}of${count})
    add_test(NAME ${name}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/test-shard $<TARGET_FILE:${program}> ${count} ${index}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" COST ${cost}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()

# Sets out to the sources VANTELIS_TEST_SELECTION lists for program (none when it lists no line
# for it); a listed file that does not exist stops the configuration.
function(vantelis_selected_test_sources program out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VANTELIS_TEST_SELECTION})
  file(STRINGS ${VANTELIS_TEST_SELECTION} lines)
  set(selected "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" words "${line}")
    list(POP_FRONT words name)
    if(NOT name STREQUAL program)
      continue()
    endif()
    foreach(source IN LISTS words)
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
        message(FATAL_ERROR "${VANTELIS_TEST_SELECTION}: ${program} lists ${source}, which does not exist")
      endif()
      list(APPEND selected ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endforeach()
  endforeach()
  set(${out} ${selected} PARENT_SCOPE)
endfunction()
