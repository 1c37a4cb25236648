# The program's layers, each a library that sees only its own headers and
# those of the layers it names, so that an include running up the order
# fails to build instead of holding by habit. Includes keep their spelling
# ("pc/serial_port.h"): each layer has an include root of its own in the
# build tree, in which its folder under src/ appears as a link.
#
# vup_layer(<name> <folder> [HEADERS_ONLY] [SOURCES <file>...] [DEPENDS <layer>...])
#   The library vup_<name> of src/<folder>: built of its *.cpp (or of
#   SOURCES), its include root <build>/layers/<name>, linked to the layers
#   it DEPENDS on. Those must be made before it: the order of the calls is
#   the order of the layers, so no cycle and no upward link can form.
#   HEADERS_ONLY: the folder's headers and no library code (the platform
#   seam, whose portable sources each platform's library builds in).
# vup_layer_headers(<target> <scope> <layer>...)
#   A layer's headers without its library, for a build tool that makes
#   part of that library.

# Stops the configure at a name that is no layer made so far.
function(vup_require_layers what)
  get_property(made GLOBAL PROPERTY VUP_LAYERS)
  foreach(layer ${ARGN})
    if(NOT layer IN_LIST made)
      message(FATAL_ERROR "${what}: ${layer} is not a layer made before it")
    endif()
  endforeach()
endfunction()

function(vup_layer name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "HEADERS_ONLY" "" "SOURCES;DEPENDS")
  vup_require_layers("layer ${name}" ${arg_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY VUP_LAYERS ${name})

  set(source_dir ${PROJECT_SOURCE_DIR}/src/${folder})
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(REMOVE ${root}/${folder})
  file(CREATE_LINK ${source_dir} ${root}/${folder} SYMBOLIC)

  set(sources ${arg_SOURCES})
  if(NOT sources AND NOT arg_HEADERS_ONLY)
    file(GLOB sources CONFIGURE_DEPENDS ${source_dir}/*.cpp)
  endif()
  set(library vup_${name})
  if(sources)
    add_library(${library} STATIC ${sources})
    set(scope PUBLIC)
    vup_strict_src(${library})
  else()
    add_library(${library} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${library} ${scope} ${root})
  foreach(layer ${arg_DEPENDS})
    target_link_libraries(${library} ${scope} vup_${layer})
  endforeach()
endfunction()

function(vup_layer_headers target scope)
  vup_require_layers(${target} ${ARGN})
  foreach(layer ${ARGN})
    target_include_directories(${target} ${scope} ${PROJECT_BINARY_DIR}/layers/${layer})
  endforeach()
endfunction()
