# The fuzz targets' code, replayed over their kept inputs in every build
# (fuzz_replay); the fuzzers themselves (tests/fuzz/CMakeLists.txt) need
# clang and TOLVANIX_FUZZ.
set(FUZZ_TARGET_NAMES first_argument read_line path_translation wildcard_match)
set(FUZZ_TARGET_SOURCES)
foreach(target ${FUZZ_TARGET_NAMES})
  list(APPEND FUZZ_TARGET_SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/${target}.cpp)
endforeach()
list(APPEND FUZZ_TARGET_SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/tempdir.cpp)

add_executable(fuzz_replay ${FUZZ_TARGET_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/main.cpp ${CMAKE_SOURCE_DIR}/tests/support/child.cpp)
target_link_libraries(fuzz_replay PRIVATE tolvanix_core GTest::gtest)
target_include_directories(fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(fuzz_replay PRIVATE
  TOLVANIX_FUZZ_DIR="${CMAKE_SOURCE_DIR}/tests/fuzz")
gtest_discover_tests(fuzz_replay DISCOVERY_TIMEOUT 60)
