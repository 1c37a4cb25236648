/*
 * Turns the argument list into a BatchOptions, or into the one line that says why it cannot. A
 * first pass looks only for help and version, so these win over mistakes elsewhere on the line.
 * The second pass tries each argument as an option with a value, then as a plain switch, then as a
 * vup option, and takes what is left as a device. It stops at the first error, and options may
 * then be partly filled, so the caller should use it only after ParseOutcome::run.
 */
#include "batch_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace vup::batch {

namespace {

bool parseCount(const std::string& text, int& value) {
    // strtol would skip leading blanks and accept a sign, so the first character must be a digit:
    // " 8" and "+8" are refused.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // The end check refuses "8x", and the upper bound keeps the cast to int in range. Zero is
    // refused too, so a 0 in the options means that the count was not given.
    if (errno != 0 || *end != '\0' || number < 1 || number > 100000) return false;
    value = static_cast<int>(number);
    return true;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A vup option is a slash and a word, "/B=115200", "/q"; a device path has
// a second slash before any "=" ("/dev/ttyUSB0").
bool looksLikeVupOption(const std::string& argument) {
    if (argument.size() < 2 || argument[0] != '/') return false;
    const std::size_t equals = argument.find('=');
    // With no "=" and no second slash both finds give npos, so "/q" passes. "/B=115200" compares
    // npos with 2 and passes; "/dev/ttyUSB0" compares 4 with npos and is a path.
    return argument.find('/', 1) >= equals;
}

// Checks a vup option; "" when every run may take it.
std::string vupOptionError(const std::string& argument) {
    // Only the part before "=" is compared, in capitals, so "/b=9600" is checked as "/B". The
    // argument itself is passed on as it was typed.
    const std::string word = upper(argument.substr(0, argument.find('=')));
    if (word == "/P" || word == "/Q") {
        return argument.find('=') == std::string::npos ? ""
                                                       : "vup-batch: " + argument + ": " + word + " takes no value";
    }
    if (word == "/B") {
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos) return "vup-batch: " + argument + ": give the rate as /B=rate";
        const std::string rate = argument.substr(equals + 1);
        for (const char* known : {"9600", "19200", "38400", "57600", "115200"}) {
            if (rate == known) return "";
        }
        return "vup-batch: " + argument + ": the rate is 9600, 19200, 38400, 57600 or 115200";
    }
    if (word == "/D" || word == "/C" || word == "/A" || word == "/I") {
        return "vup-batch: " + argument + " names a port; name each device on the command line instead";
    }
    // Any word that starts with /V in either case ends here, not just one exact option.
    if (word == "/?" || (word.size() > 1 && word[1] == 'V')) {
        return "vup-batch: " + argument + " is for vup alone; vup-batch --help says what vup-batch takes";
    }
    return "vup-batch: " + argument + ": unknown vup option (vup-batch passes /B=rate, /P and /Q on)";
}

// The value of an option given as "--name=value" or "--name value".
bool optionValue(const std::vector<std::string>& arguments, std::size_t& index, const std::string& name,
                 std::string& value, bool& matched) {
    const std::string& argument = arguments[index];
    matched = false;
    // matched and the result together tell three cases apart: not this option, this option with
    // its value, and this option as the last argument with no value after it.
    if (argument == name) {
        matched = true;
        if (index + 1 >= arguments.size()) return false;
        // Stepping the caller's index makes its loop skip the value, which would otherwise be read
        // as a device. The next argument is taken whatever it looks like, even with a leading
        // dash.
        value = arguments[++index];
        return true;
    }
    if (argument.rfind(name + "=", 0) == 0) {
        matched = true;
        value = argument.substr(name.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

ParseOutcome parseBatchOptions(const std::vector<std::string>& arguments, BatchOptions& options, std::string& error) {
    // Arguments after "--" are devices, so a "--help" there does not count.
    for (const std::string& argument : arguments) {
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") return ParseOutcome::help;
        if (argument == "--version") return ParseOutcome::version;
    }
    bool devicesOnly = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (devicesOnly) {
            options.devices.push_back(argument);
            continue;
        }
        if (argument == "--") {
            devicesOnly = true;
            continue;
        }
        std::string value;
        bool matched = false;
        struct Valued {
            const char* name;
            const char* shortName;
        };
        bool handled = false;
        for (const Valued& option :
             {Valued{"--jobs", "-j"}, Valued{"--max-failures", nullptr}, Valued{"--report", nullptr},
              Valued{"--results", nullptr}, Valued{"--log-dir", nullptr}, Valued{"--vup", nullptr}}) {
            // The short name is tried only when the long one did not match. A second call would
            // reset matched, and a final "--jobs" without a value would lose its own error
            // message.
            const bool got = optionValue(arguments, index, option.name, value, matched) ||
                             (option.shortName != nullptr && !matched &&
                              optionValue(arguments, index, option.shortName, value, matched));
            if (!matched) continue;
            handled = true;
            const std::string name = option.name;
            if (!got) {
                error = "vup-batch: " + name + " needs a value";
                return ParseOutcome::error;
            }
            if (name == "--jobs" || name == "--max-failures") {
                int count = 0;
                if (!parseCount(value, count)) {
                    error = "vup-batch: " + name + " " + value + ": give a whole number from 1";
                    return ParseOutcome::error;
                }
                (name == "--jobs" ? options.jobs : options.maxFailures) = count;
            } else if (value.empty()) {
                // This catches "--report=" and its like: a value was given, but it is empty, and
                // an empty path in the options stands for "not given".
                error = "vup-batch: " + name + " needs a value";
                return ParseOutcome::error;
            } else if (name == "--report") {
                options.reportPath = value;
            } else if (name == "--results") {
                options.resultsPath = value;
            } else if (name == "--log-dir") {
                options.logDir = value;
            } else {
                options.vupProgram = value;
            }
            break;
        }
        if (handled) continue;
        if (argument == "--all-usb") {
            options.allUsb = true;
        } else if (argument == "--trace") {
            options.trace = true;
        } else if (looksLikeVupOption(argument)) {
            error = vupOptionError(argument);
            if (!error.empty()) return ParseOutcome::error;
            options.vupOptions.push_back(argument);
        } else if (argument.size() > 1 && argument[0] == '-') {
            // The size test lets a lone "-" through as a device name; names with a leading dash
            // need "--" before them.
            error = "vup-batch: " + argument + ": unknown option (vup-batch --help lists them)";
            return ParseOutcome::error;
        } else if (argument.empty()) {
            error = "vup-batch: an empty device name";
            return ParseOutcome::error;
        } else {
            options.devices.push_back(argument);
        }
    }
    if (options.devices.empty() && !options.allUsb) {
        error = "vup-batch: no devices: name them, or give --all-usb (vup-batch --help)";
        return ParseOutcome::error;
    }
    return ParseOutcome::run;
}

}  // namespace vup::batch
