# qor_add_test(<name> SOURCES <src...> [LIBS <lib...>] [LABELS <label...>] [TIMEOUT <s>])
# Builds one GoogleTest program and registers it with CTest. The label "tsan" marks the
# programs that also run under ThreadSanitizer.
function(qor_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# qor_add_library(<name> [SHARED|STATIC] SOURCES <src...> [LIBS <lib...>])
function(qor_add_library name)
  cmake_parse_arguments(L "SHARED;STATIC" "" "SOURCES;LIBS" ${ARGN})
  if(L_SHARED)
    add_library(${name} SHARED ${L_SOURCES})
  else()
    add_library(${name} STATIC ${L_SOURCES})
  endif()
  target_link_libraries(${name} PUBLIC ${L_LIBS} Threads::Threads)
endfunction()

# qor_lock_checked(<target>): under clang, a lock rule the thread-safety analysis refutes in
# the target's code is an error.
function(qor_lock_checked target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Werror=thread-safety)
  endif()
endfunction()
