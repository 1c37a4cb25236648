#include "control/script_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vup {

namespace {

constexpr char scriptFileName[] = "vel.cfg";
constexpr char endOfFileMark = 0x1A;  // Ctrl-Z

bool isRegularFile(const struct stat& info) { return S_ISREG(info.st_mode); }

// The next character as a DOS text-mode read gives it; false at the end.
bool nextCharacter(ScriptFile& file, char& character) {
    for (;;) {
        if (file.ended) return false;
        if (file.chunkPosition == file.chunkFilled) {
            const ssize_t got = ::read(file.descriptor, file.chunk, sizeof file.chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {  // a read error reads as the end of the file
                file.ended = true;
                return false;
            }
            file.chunkFilled = static_cast<std::size_t>(got);
            file.chunkPosition = 0;
        }
        character = file.chunk[file.chunkPosition++];
        if (character == '\r') continue;
        if (character == endOfFileMark) {
            file.ended = true;
            return false;
        }
        return true;
    }
}

}  // namespace

bool scriptOpen(ScriptFile& file) {
    file = ScriptFile{};
    // Looked at before it is opened: opening a device can itself act on it
    // (a serial line raises DTR), and a FIFO would block until a writer came.
    struct stat info{};
    if (::stat(scriptFileName, &info) != 0 || !isRegularFile(info)) return false;
    const int descriptor = ::open(scriptFileName, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return false;
    // It may have been swapped between the look and the open.
    if (::fstat(descriptor, &info) != 0 || !isRegularFile(info)) {
        ::close(descriptor);
        return false;
    }
    file.descriptor = descriptor;
    return true;
}

void scriptClose(ScriptFile& file) {
    if (file.descriptor >= 0) ::close(file.descriptor);
    file.descriptor = -1;
}

ScriptPiece scriptReadPiece(ScriptFile& file, char (&line)[scriptLineBufferSize]) {
    ScriptPiece piece;
    char character = 0;
    while (piece.length < scriptLineBufferSize - 1) {
        if (!nextCharacter(file, character)) {
            piece.endOfFile = true;
            return piece;
        }
        line[piece.length++] = character;
        if (character == '\n') {
            piece.endsLine = true;
            return piece;
        }
    }
    return piece;
}

}  // namespace vup
