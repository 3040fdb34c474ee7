# oc_add_test(NAME name LABEL label SOURCES ... LIBS ...)
# One GoogleTest executable per module; each test case becomes a CTest test
# carrying the subsystem label, so `ctest -L engine` runs one subsystem.
function(oc_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# oc_add_subdirs(dir...) adds each listed sub-directory that has a CMakeLists.txt.
function(oc_add_subdirs)
  foreach(d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# oc_add_fuzz(NAME name SOURCES ... LIBS ... CORPUS dir)
# With OC_FUZZ (clang) the target is a libFuzzer program; otherwise it is linked
# with the replay driver and registered as a test over its seed corpus.
function(oc_add_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(OC_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${F_NAME} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${F_NAME}_seeds COMMAND ${F_NAME} ${F_CORPUS})
    set_tests_properties(${F_NAME}_seeds PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${F_NAME} ${F_CORPUS}\n")
endfunction()
