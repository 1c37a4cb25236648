// ModemManager through libsystemd's bus client, when the build has it.
// Every call is sent with NO_AUTO_START: asking must never start a
// ModemManager that the bus could activate but nobody runs.

#ifdef VUP_HAVE_SD_BUS

#include <cstdint>
#include <string>
#include <systemd/sd-bus.h>
#include <utility>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "seam/device_facts.h"

namespace vup {

namespace {

constexpr const char* serviceName = "org.freedesktop.ModemManager1";
constexpr const char* managerPath = "/org/freedesktop/ModemManager1";
constexpr const char* managerInterface = "org.freedesktop.ModemManager1";
constexpr const char* modemInterface = "org.freedesktop.ModemManager1.Modem";
// It closes the device's ports before it answers; polkit may ask too.
constexpr std::uint64_t inhibitTimeoutUs = 5'000'000;
// Bounds the release call too. Its result is not looked at, so a service that does not answer
// holds up the release for about two seconds at this step, not longer.
constexpr std::uint64_t lookTimeoutUs = 2'000'000;

// Non-null exactly while an inhibition is held: it is set only after InhibitDevice has succeeded
// and cleared by modemManagerRelease. It owns the connection, and the uid beside it is the one the
// inhibition was asked for, which the release has to name again.
sd_bus* heldBus = nullptr;
std::string heldUid;

// One method call's outcome, owning the reply and the error until the end of its scope. Strings
// read from the reply point into it, so they must not outlive the Call. It is handed on by
// reference, as a copy would release the same reply and error twice.
struct Call {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = 0;
    ~Call() {
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    bool failed() const { return result < 0; }
    bool errorIs(const char* name) const { return sd_bus_error_has_name(&error, name) != 0; }
    // Matches the last part of a D-Bus error name, whatever prefix stands before it. The tails
    // passed in begin with a dot so that a whole component has to match: ".NotFound" does not fit
    // a name ending in ".FileNotFound". Without an error name the comparison is with an empty
    // string and fails.
    bool errorEndsWith(std::string_view tail) const {
        const std::string_view name = error.name != nullptr ? error.name : "";
        return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
    }
    // Takes the most telling text there is: the error's message, else its name, else the errno
    // text. sd-bus returns errors as negative errno values, hence the sign change; it makes sense
    // only after a failed call.
    std::string words() const {
        if (error.message != nullptr && *error.message != '\0') return error.message;
        if (error.name != nullptr) return error.name;
        return std::strerror(-result);
    }
};

// Each step runs only if the one before succeeded, so out.result keeps the first failure and a
// half-built message is never sent. `append` adds the arguments and must return a negative value
// on failure, zero or more otherwise. `out` has to be a fresh Call, since its reply and error are
// overwritten, not released.
template <typename Append>
void call(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
          std::uint64_t timeoutUs, Append append, Call& out) {
    sd_bus_message* message = nullptr;
    out.result = sd_bus_message_new_method_call(bus, &message, destination, path, interface, member);
    if (out.result >= 0) out.result = sd_bus_message_set_auto_start(message, 0);
    if (out.result >= 0) out.result = append(message);
    if (out.result >= 0) out.result = sd_bus_call(bus, message, timeoutUs, &out.error, &out.reply);
    // Reached on failure as well: unref accepts null, and the reply in `out` has a reference of
    // its own.
    sd_bus_message_unref(message);
}

bool busUnreachable(const Call& done) {
    // No error from the bus itself: the connection never came up.
    return done.failed() && !sd_bus_error_is_set(&done.error);
}

ModemManagerAnswer answer(ModemManagerState state, std::string detail = "") {
    ModemManagerAnswer result;
    result.state = state;
    result.detail = std::move(detail);
    return result;
}

// On success the caller owns `bus` and must close it on every path. `running` says here only that
// the bus could be opened; whether ModemManager is on it is still to be asked.
ModemManagerAnswer openBus(sd_bus*& bus) {
    const int opened = sd_bus_open_system(&bus);
    if (opened < 0) return answer(ModemManagerState::noBus, std::strerror(-opened));
    // No password prompt in the middle of a scripted run.
    sd_bus_set_allow_interactive_authorization(bus, 0);
    return answer(ModemManagerState::running);
}

// Sorts a failed call from the general to the particular: first a connection without an answer,
// then the errors known by name, and last a plain refusal in the service's own words.
ModemManagerAnswer refusal(const Call& done) {
    if (busUnreachable(done)) return answer(ModemManagerState::noBus, done.words());
    // With auto-start off, the bus answers for an absent service with one of these errors, so they
    // mean nobody is there rather than a refusal.
    if (done.errorIs(SD_BUS_ERROR_SERVICE_UNKNOWN) || done.errorIs(SD_BUS_ERROR_NAME_HAS_NO_OWNER))
        return answer(ModemManagerState::notRunning);
    if (done.errorIs(SD_BUS_ERROR_UNKNOWN_METHOD) || done.errorIs(SD_BUS_ERROR_UNKNOWN_OBJECT))
        return answer(ModemManagerState::refused,
                      "this ModemManager is older than 1.10 and cannot be asked to keep off");
    if (done.errorIs(SD_BUS_ERROR_ACCESS_DENIED) || done.errorEndsWith(".Unauthorized"))
        return answer(ModemManagerState::refused, "not permitted: " + done.words());
    if (done.errorEndsWith(".NotFound"))
        return answer(ModemManagerState::refused, "it does not have the device as a modem: " + done.words());
    return answer(ModemManagerState::refused, done.words());
}

// True when one of its modems names `uid` as its device.
bool managesDevice(sd_bus_message* reply, const std::string& uid) {
    bool found = false;
    // The reply nests three dictionaries: object path to interfaces, interface to properties,
    // property name to a variant. A container can be left only once its content has been read or
    // skipped to the end, so each branch below has to consume its whole value before the exit
    // calls.
    if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") <= 0) return false;
    while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
        const char* object = nullptr;
        // A reply that cannot be read further ends the search with what was found so far.
        if (sd_bus_message_read(reply, "o", &object) < 0) return found;
        if (sd_bus_message_enter_container(reply, 'a', "{sa{sv}}") <= 0) return found;
        while (sd_bus_message_enter_container(reply, 'e', "sa{sv}") > 0) {
            const char* interface = nullptr;
            if (sd_bus_message_read(reply, "s", &interface) < 0) return found;
            if (std::string_view(interface) != modemInterface) {
                // The interface name is read already; its property dictionary is stepped over
                // whole, so that the entry can be left.
                sd_bus_message_skip(reply, "a{sv}");
            } else if (sd_bus_message_enter_container(reply, 'a', "{sv}") > 0) {
                while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
                    const char* key = nullptr;
                    const char* device = nullptr;
                    sd_bus_message_read(reply, "s", &key);
                    // The variant is read only for "Device"; for another key the && stops before
                    // the read, and the else branch skips the value instead.
                    if (key != nullptr && std::string_view(key) == "Device" &&
                        sd_bus_message_read(reply, "v", "s", &device) >= 0) {
                        // The loop goes on after a match, which keeps the containers in step; a
                        // later modem cannot reset the result.
                        if (device != nullptr && uid == device) found = true;
                    } else {
                        sd_bus_message_skip(reply, "v");
                    }
                    sd_bus_message_exit_container(reply);
                }
                sd_bus_message_exit_container(reply);
            }
            sd_bus_message_exit_container(reply);
        }
        // Two levels end here: the object's array of interfaces, then the object's own entry.
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
    }
    sd_bus_message_exit_container(reply);
    return found;
}

}  // namespace

ModemManagerAnswer modemManagerInhibit(const SerialDeviceIdentity& device) {
    if (device.sysfsDevice.empty()) return answer(ModemManagerState::unknownDevice);
    // Only one connection and uid can be remembered, so an earlier hold is given up before a new
    // one is tried. If the new attempt fails, nothing is held afterwards, not even the earlier
    // device.
    modemManagerRelease();
    sd_bus* bus = nullptr;
    const ModemManagerAnswer opened = openBus(bus);
    if (opened.state != ModemManagerState::running) return opened;
    Call done;
    const std::string uid = device.sysfsDevice;
    // The 1 is the D-Bus boolean for "inhibit"; modemManagerRelease sends the same uid with 0.
    call(
        bus, serviceName, managerPath, managerInterface, "InhibitDevice", inhibitTimeoutUs,
        [&](sd_bus_message* message) { return sd_bus_message_append(message, "sb", uid.c_str(), 1); }, done);
    if (done.failed()) {
        const ModemManagerAnswer refused = refusal(done);
        sd_bus_flush_close_unref(bus);
        return refused;
    }
    // The connection stays open: closing it ends the inhibition.
    heldBus = bus;
    heldUid = uid;
    return answer(ModemManagerState::held);
}

// Does nothing when no inhibition is held, so it may be called at any time and more than once.
void modemManagerRelease() {
    if (heldBus == nullptr) return;
    Call done;
    call(
        heldBus, serviceName, managerPath, managerInterface, "InhibitDevice", lookTimeoutUs,
        [&](sd_bus_message* message) { return sd_bus_message_append(message, "sb", heldUid.c_str(), 0); }, done);
    // Failed or not, closing the connection ends it.
    sd_bus_flush_close_unref(heldBus);
    heldBus = nullptr;
    heldUid.clear();
}

bool modemManagerHolding() { return heldBus != nullptr; }

// Only asks, on a connection of its own, so an inhibition held on heldBus is left as it is. The
// bus daemon is asked first whether the name has an owner; ModemManager itself is questioned only
// if it has.
ModemManagerAnswer modemManagerLook(const SerialDeviceIdentity& device) {
    sd_bus* bus = nullptr;
    ModemManagerAnswer result = openBus(bus);
    if (result.state != ModemManagerState::running) return result;
    Call owner;
    call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", lookTimeoutUs,
        [](sd_bus_message* message) { return sd_bus_message_append(message, "s", serviceName); }, owner);
    // An int, not a bool: sd-bus stores a D-Bus boolean in an int.
    int hasOwner = 0;
    if (owner.failed() || sd_bus_message_read(owner.reply, "b", &hasOwner) < 0) {
        result = busUnreachable(owner) ? answer(ModemManagerState::noBus, owner.words())
                                       : answer(ModemManagerState::refused, owner.words());
    } else if (hasOwner == 0) {
        result = answer(ModemManagerState::notRunning);
    } else {
        Call introspection;
        call(
            bus, serviceName, managerPath, "org.freedesktop.DBus.Introspectable", "Introspect", lookTimeoutUs,
            [](sd_bus_message*) { return 0; }, introspection);
        const char* xml = nullptr;
        // Only a description that was read and lacks the method counts against the service; if
        // introspection fails, the answer stays `running`.
        if (!introspection.failed() && sd_bus_message_read(introspection.reply, "s", &xml) >= 0 && xml != nullptr &&
            std::strstr(xml, "InhibitDevice") == nullptr) {
            result = answer(ModemManagerState::refused,
                            "this ModemManager is older than 1.10 and cannot be asked to keep off");
        }
        // Asked even when the state has just become `refused`, since whether the device is managed
        // is a separate matter. If the call fails, `managed` keeps its default.
        if (!device.sysfsDevice.empty()) {
            Call objects;
            call(
                bus, serviceName, managerPath, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", lookTimeoutUs,
                [](sd_bus_message*) { return 0; }, objects);
            if (!objects.failed()) result.managed = managesDevice(objects.reply, device.sysfsDevice);
        }
    }
    sd_bus_flush_close_unref(bus);
    return result;
}

}  // namespace vup

#else  // no bus client in this build: nothing can be asked

namespace vup {

namespace {

// Gives the same state as a bus that cannot be opened, so callers need no case of their own for
// such a build; the detail tells the two apart.
ModemManagerAnswer withoutBusClient() {
    ModemManagerAnswer answer;
    answer.state = ModemManagerState::noBus;
    answer.detail = "this vup was built without a bus client";
    return answer;
}

}  // namespace

ModemManagerAnswer modemManagerInhibit(const SerialDeviceIdentity&) { return withoutBusClient(); }
void modemManagerRelease() {}
bool modemManagerHolding() { return false; }
ModemManagerAnswer modemManagerLook(const SerialDeviceIdentity&) { return withoutBusClient(); }

}  // namespace vup

#endif
