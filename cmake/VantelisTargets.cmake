# Helpers shared by the top-level, test and benchmark lists.

function(vantelis_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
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
    target_link_libraries(test_${folder} PRIVATE vantelis_test_home vantelis_${folder} vantelis_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    vantelis_warnings(test_${folder})
    gtest_discover_tests(test_${folder} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS ${folder} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(gui_sources)
    add_executable(test_${folder}_gui ${gui_sources})
    set_target_properties(test_${folder}_gui PROPERTIES AUTOMOC ON)
    target_link_libraries(test_${folder}_gui PRIVATE vantelis_test_home vantelis_gui vantelis_test_support_gui Qt6::Test GTest::gtest GTest::gmock)
    vantelis_warnings(test_${folder}_gui)
    gtest_discover_tests(test_${folder}_gui DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS "${folder};gui" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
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
