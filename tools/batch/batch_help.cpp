/*
 * Builds the two texts in which vup-batch describes itself, the version line and the help, and
 * returns them as strings, so printing them is left to the caller. Both are string literals joined
 * at compile time, so VUP_VERSION and VUP_DOC_DIR must be macros that expand to literals; a string
 * variable in their place would not compile. Neither function keeps state or needs the other
 * called first.
 */
#include "batch_help.h"

#include "common/build_info.h"

namespace vup::batch {

std::string batchVersionText() { return "vup-batch " VUP_VERSION "\n"; }

// The options, defaults and exit statuses are spelled out by hand, so a change to the program's
// behaviour has to be made here as well. By this text, the count of devices not flashed stops at
// 100, which keeps 101 to 103 free for the batch's own errors: 150 failures give 100. Lines are
// broken by hand to fit a terminal, and each literal needs its own \n.
std::string batchHelpText() {
    return "Usage: vup-batch [options] [/B=rate] [/P] DEVICE...\n"
           "       vup-batch [options] [/B=rate] [/P] --all-usb\n"
           "       vup-batch --help | -h | --version\n"
           "\n"
           "Flashes every DEVICE with its own vup run (/Q implied), all at once or\n"
           "--jobs at a time, and shows how each goes: on a terminal a table redrawn in\n"
           "place, otherwise one line per device for each phase and each ten per cent\n"
           "sent. A summary table ends the batch.\n"
           "\n"
           "  /B=rate, /P       passed on to every vup run\n"
           "  -j N, --jobs N    at most N downloads at once (default: all)\n"
           "  --max-failures K  start no new device after K failures\n"
           "  --all-usb         every USB serial adapter, by its /dev/serial/by-path name\n"
           "                    (it names the USB port, so identical adapters stay apart)\n"
           "  --report FILE     append every run's report to FILE (VUP_REPORT)\n"
           "  --results FILE    at the end, every device's result as a JSON line\n"
           "  --log-dir DIR     each run's output in DIR/NN-name.log (default: a new\n"
           "                    folder under $TMPDIR or /tmp, named in the summary)\n"
           "  --trace           a conversation trace of each run beside its log\n"
           "  --vup PROGRAM     the vup to run (default: the vup installed beside\n"
           "                    vup-batch, else vup on PATH)\n"
           "  --help, -h        this text\n"
           "  --version         the version\n"
           "\n"
           "SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGQUIT start no new device; the\n"
           "running downloads finish with their own results (a download cut half way\n"
           "leaves a modem without firmware) and the summary is written. Colour only\n"
           "on a terminal, and not when NO_COLOR is set.\n"
           "\n"
           "Exit status:\n"
           "  0        every device was flashed\n"
           "  1-100    this many devices were not flashed: failed, or not started\n"
           "           (100: a hundred or more)\n"
           "  101      a bad command line; nothing was started\n"
           "  102      the batch could not begin (no vup to run, no devices found,\n"
           "           no log folder, a --results file that cannot be written)\n"
           "  103      the batch ran, but its --results file could not be written\n"
           "\n"
           "More: man vup-batch; guide.md in " VUP_DOC_DIR "\n";
}

}  // namespace vup::batch
