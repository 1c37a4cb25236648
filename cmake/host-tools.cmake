# A cross build cannot run the programs it builds, so the build steps that
# run a tool (the image converter) take it from a build for this machine:
# VUP_HOST_BUILD_DIR, the Linux build tree (scripts/build.sh makes it).
set(VUP_HOST_BUILD_DIR ${PROJECT_SOURCE_DIR}/build CACHE PATH "Build tree for this machine whose tools a cross build runs")
foreach(tool vup-image-convert)
  set(location ${VUP_HOST_BUILD_DIR}/tools/images/${tool})
  if(NOT EXISTS ${location})
    message(FATAL_ERROR "${location} is missing: build for this machine first (scripts/build.sh build), "
                        "or point VUP_HOST_BUILD_DIR at such a build")
  endif()
  add_executable(${tool} IMPORTED)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${location})
endforeach()
