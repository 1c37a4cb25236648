# GoogleTest for a cross build, compiled from the sources that Debian's
# googletest package installs (the prebuilt libraries are for the build
# machine only). Gives the same targets as find_package(GTest).
set(VUP_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
if(NOT EXISTS ${VUP_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${VUP_GOOGLETEST_SOURCE_DIR}: install Debian's googletest package "
                      "(scripts/setup.sh does) or set VUP_GOOGLETEST_SOURCE_DIR")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${VUP_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Its own CMake files give the GTest:: names as aliases.
foreach(target GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "The GoogleTest sources in ${VUP_GOOGLETEST_SOURCE_DIR} give no ${target}")
  endif()
endforeach()
