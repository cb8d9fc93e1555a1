# House checks that run as part of the build or the test suite.

# Format: with TORV_WERROR the build fails when a C++ file differs from clang-format's output. The
# check runs again only when a source file changed (its stamp depends on all of them).
if(TORV_WERROR)
  find_program(CLANG_FORMAT_PROGRAM clang-format REQUIRED)
  file(GLOB_RECURSE TORV_FORMATTED_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/core/*.cpp ${PROJECT_SOURCE_DIR}/core/*.hpp
    ${PROJECT_SOURCE_DIR}/app/src/*.cpp ${PROJECT_SOURCE_DIR}/app/src/*.hpp
    ${PROJECT_SOURCE_DIR}/app/tools/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.hpp
    ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.hpp
    ${PROJECT_SOURCE_DIR}/fuzz/*.cpp ${PROJECT_SOURCE_DIR}/fuzz/*.hpp)
  set(stamp ${PROJECT_BINARY_DIR}/format-check.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-format.sh
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${TORV_FORMATTED_SOURCES} ${PROJECT_SOURCE_DIR}/.clang-format
    COMMENT "Checking the format of the C++ sources"
    VERBATIM)
  add_custom_target(check_format ALL DEPENDS ${stamp})
endif()
