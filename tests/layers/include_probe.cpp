// Built with one layer's include path and nothing more: it compiles when
// that layer may include VUP_PROBE_HEADER and stops at the include when
// the header belongs to a layer above it or to another platform.
#include VUP_PROBE_HEADER
