/*
 * Turns the argument list into BatchOptions or a single line of error. A first scan answers help
 * and version, then getopt_long walks the rest in the order given and sorts plain arguments into
 * vup options and device paths by their shape. vup options are checked here, before any run
 * starts, so a bad one stops the batch instead of failing on each device. getopt_long keeps its
 * position in global variables, so the parser is not for use from two threads at once.
 */
#include "batch_options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace vup::batch {

namespace {

// Takes a whole number from 1 to 100000 and leaves `value` alone on failure. strtol would also
// accept " 5" and "+5", so the first character must be a digit; "8x" fails because the end is not
// reached.
bool parseCount(const std::string& text, int& value) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < 1 || number > 100000) return false;
    value = static_cast<int>(number);
    return true;
}

std::string upper(std::string text) {
    // toupper is undefined for negative values other than EOF, which bytes from 0x80 up can be
    // where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A vup option is a slash and a word, "/B=115200", "/q"; a device path has
// a second slash before any "=" ("/dev/ttyUSB0").
bool looksLikeVupOption(const std::string& argument) {
    if (argument.size() < 2 || argument[0] != '/') return false;
    const std::size_t equals = argument.find('=');
    // A position not found is the largest size_t, which makes one comparison enough. "/B=115200"
    // has no second slash and passes; "/dev/ttyUSB0" has one at 4 and no "=", so it is a path; in
    // "/B=a/b" the "=" at 2 comes first, so it is an option. A path of one part, such as "/modem",
    // also counts as an option unless it follows "--".
    return argument.find('/', 1) >= equals;
}

// Checks a vup option; "" when every run may take it.
std::string vupOptionError(const std::string& argument) {
    // Just the part before "=" is upper-cased for comparing, so "/b=9600" is accepted and passed
    // on in the user's own spelling.
    const std::string word = upper(argument.substr(0, argument.find('=')));
    if (word == "/P" || word == "/Q") {
        return argument.find('=') == std::string::npos ? ""
                                                       : "vup-batch: " + argument + ": " + word + " takes no value";
    }
    if (word == "/B") {
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos) return "vup-batch: " + argument + ": give the rate as /B=rate";
        const std::string rate = argument.substr(equals + 1);
        // Rates are compared as text, so "09600" or "9600 " is refused.
        for (const char* known : {"9600", "19200", "38400", "57600", "115200"}) {
            if (rate == known) return "";
        }
        return "vup-batch: " + argument + ": the rate is 9600, 19200, 38400, 57600 or 115200";
    }
    // These would give each run the same port, while the batch gives each run a device of its own.
    if (word == "/D" || word == "/C" || word == "/A" || word == "/I") {
        return "vup-batch: " + argument + " names a port; name each device on the command line instead";
    }
    if (word == "/?" || (word.size() > 1 && word[1] == 'V')) {
        return "vup-batch: " + argument + " is for vup alone; vup-batch --help says what vup-batch takes";
    }
    return "vup-batch: " + argument + ": unknown vup option (vup-batch passes /B=rate, /P and /Q on)";
}

}  // namespace

ParseOutcome parseBatchOptions(const std::vector<std::string>& arguments, BatchOptions& options, std::string& error) {
    // --help and --version answer whatever else is wrong.
    for (const std::string& argument : arguments) {
        // What follows "--" is a device, even if it is spelled "--help". Before it, the words
        // count wherever they stand, also as the value of another option.
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") return ParseOutcome::help;
        if (argument == "--version") return ParseOutcome::version;
    }
    // `jobs` has the letter's own value, so -j and --jobs reach the same case. The others start at
    // 256, beyond any character getopt_long can return.
    enum : int { jobs = 'j', maxFailures = 256, report, results, logDir, vup, allUsb, trace, help, version };
    static const option longOptions[] = {
        {"jobs", required_argument, nullptr, jobs},        {"max-failures", required_argument, nullptr, maxFailures},
        {"report", required_argument, nullptr, report},    {"results", required_argument, nullptr, results},
        {"log-dir", required_argument, nullptr, logDir},   {"vup", required_argument, nullptr, vup},
        {"all-usb", no_argument, nullptr, allUsb},         {"trace", no_argument, nullptr, trace},
        {"help", no_argument, nullptr, help},              {"version", no_argument, nullptr, version},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long wants writable C strings; "vup-batch" stands for the program's name.
    std::vector<std::string> copies{"vup-batch"};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `copies`, so that vector must not change from here on.
    for (std::string& copy : copies) argv.push_back(copy.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());
    // "-": the other arguments come back in their order, as 1; ":": a missing value is told apart.
    ::optind = 0;
    ::opterr = 0;
    for (;;) {
        // Stays -1 for a short option, which has no entry in the table; -j is then named "--jobs"
        // in messages.
        int index = -1;
        const int got = ::getopt_long(argc, argv.data(), "-:j:h", longOptions, &index);
        if (got == -1) break;
        const std::string name = index >= 0                     ? std::string("--") + longOptions[index].name
                                 : got == jobs || ::optopt == jobs ? "--jobs"
                                                                 : "";
        const std::string value = ::optarg != nullptr ? ::optarg : "";
        switch (got) {
        case 1: {
            const std::string argument = value;
            if (looksLikeVupOption(argument)) {
                // An empty error means the option may go to every run.
                error = vupOptionError(argument);
                if (!error.empty()) return ParseOutcome::error;
                options.vupOptions.push_back(argument);
            } else if (argument.empty()) {
                error = "vup-batch: an empty device name";
                return ParseOutcome::error;
            } else {
                options.devices.push_back(argument);
            }
            break;
        }
        case jobs:
        case maxFailures: {
            int count = 0;
            if (!parseCount(value, count)) {
                error = "vup-batch: " + name + " " + value + ": give a whole number from 1";
                return ParseOutcome::error;
            }
            (got == jobs ? options.jobs : options.maxFailures) = count;
            break;
        }
        case report:
        case results:
        case logDir:
        case vup:
            // Catches "--report=", where getopt_long does hand over a value, but an empty one.
            if (value.empty()) {
                error = "vup-batch: " + name + " needs a value";
                return ParseOutcome::error;
            }
            (got == report ? options.reportPath : got == results ? options.resultsPath
                                               : got == logDir   ? options.logDir
                                                                 : options.vupProgram) = value;
            break;
        case allUsb: options.allUsb = true; break;
        case trace: options.trace = true; break;
        case ':': {
            // The option whose value is missing: getopt_long names it by its index or its letter.
            std::string missing = argv[static_cast<std::size_t>(::optind - 1)];
            missing = missing.substr(0, missing.find('='));
            error = "vup-batch: " + (missing == "-j" ? std::string("--jobs") : missing) + " needs a value";
            return ParseOutcome::error;
        }
        default:
            error = "vup-batch: " + std::string(argv[static_cast<std::size_t>(::optind - 1)]) +
                    ": unknown option (vup-batch --help lists them)";
            return ParseOutcome::error;
        }
    }
    // After "--" every argument is a device, whatever it looks like.
    for (int at = ::optind; at < argc; ++at) options.devices.push_back(copies[static_cast<std::size_t>(at)]);
    // Tested last, because devices may come from plain arguments or from behind "--".
    if (options.devices.empty() && !options.allUsb) {
        error = "vup-batch: no devices: name them, or give --all-usb (vup-batch --help)";
        return ParseOutcome::error;
    }
    return ParseOutcome::run;
}

}  // namespace vup::batch
