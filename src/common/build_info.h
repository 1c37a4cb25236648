// What the build was made with, for --version and --help: VUP_VERSION (the
// project version) and VUP_DOC_DIR (where the documentation is installed),
// both set by CMakeLists.txt for the libraries that name them.
#pragma once

#ifndef VUP_VERSION
#error "VUP_VERSION comes from the project version in CMakeLists.txt"
#endif
#ifndef VUP_DOC_DIR
#define VUP_DOC_DIR "/usr/share/doc/vup"
#endif
