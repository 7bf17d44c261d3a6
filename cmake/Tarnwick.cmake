# Shared build settings of our own targets.

find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

set(TARNWICK_SANITIZE "" CACHE STRING "Sanitizers for our targets: address,undefined | thread | fuzzer")

function(tarnwick_target_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/libs>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/apps/desktop/native>)
endfunction()

# tarnwick_add_test(NAME name LABEL label SOURCES ... LIBS ...)
# One gtest executable; each TEST becomes its own ctest case with the given label.
function(tarnwick_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  tarnwick_target_settings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
  set_property(GLOBAL APPEND PROPERTY TARNWICK_TESTS_${T_LABEL} ${T_NAME})
endfunction()

# tarnwick_glob_library(NAME target LABEL label [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [TEST_LIBS ...])
# A library of every .cpp below the current folder outside tests/. Tests: the .cpp files
# directly in tests/ form <target-stem>_tests; each folder tests/<sub>/ forms
# <target-stem>_<sub>_tests, so modules of one library build and fail separately. A folder
# tests/<sub>_gui/ is labelled gui and built only when TARNWICK_GUI_TESTS is on.
function(tarnwick_glob_library)
  cmake_parse_arguments(L "" "NAME;LABEL" "PUBLIC_LIBS;PRIVATE_LIBS;TEST_LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  if(NOT sources)
    return()
  endif()
  add_library(${L_NAME} ${sources})
  tarnwick_target_settings(${L_NAME})
  target_link_libraries(${L_NAME} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})

  # A test library may not have any sources yet (and so no target): link it only once it exists.
  set(test_libs "")
  foreach(lib ${L_TEST_LIBS})
    list(APPEND test_libs "$<TARGET_NAME_IF_EXISTS:${lib}>")
  endforeach()

  string(REGEX REPLACE "^tarnwick_" "" stem ${L_NAME})
  file(GLOB top_tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(top_tests)
    tarnwick_add_test(NAME ${stem}_tests LABEL ${L_LABEL} SOURCES ${top_tests}
                      LIBS ${L_NAME} ${test_libs})
  endif()
  file(GLOB subs CONFIGURE_DEPENDS LIST_DIRECTORIES true ${dir}/tests/*)
  foreach(sub ${subs})
    if(IS_DIRECTORY ${sub})
      get_filename_component(name ${sub} NAME)
      file(GLOB_RECURSE sub_tests CONFIGURE_DEPENDS ${sub}/*.cpp)
      # A folder named <module>_gui holds tests that start their own Xvfb or D-Bus daemons.
      set(label ${L_LABEL})
      if(name MATCHES "_gui$")
        set(label gui)
        if(NOT TARNWICK_GUI_TESTS)
          set(sub_tests "")
        endif()
      endif()
      if(sub_tests)
        tarnwick_add_test(NAME ${stem}_${name}_tests LABEL ${label} SOURCES ${sub_tests}
                          LIBS ${L_NAME} ${test_libs})
      endif()
    endif()
  endforeach()
endfunction()

# Links every one of our libraries that exists at this point of the configure.
function(tarnwick_link_existing target)
  foreach(lib tarnwick_common tarnwick_core tarnwick_contracts tarnwick_adapters tarnwick_platform
              tarnwick_localization tarnwick_shell tarnwick_testing)
    if(TARGET ${lib})
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
endfunction()
