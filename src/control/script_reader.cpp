#include "control/script_reader.h"

#include <cstddef>
#include <string>

#include "seam/files.h"
#include "seam/platform_status.h"


namespace vup {

namespace {

constexpr char endOfFileMark = 0x1A;  // Ctrl-Z

// The next character as a DOS text-mode read gives it; false at the end.
bool nextCharacter(ScriptFile& file, char& character) {
    for (;;) {
        if (file.ended) return false;
        if (file.chunkPosition == file.chunkFilled) {
            const long got = fileRead(file.descriptor, file.chunk, sizeof file.chunk);
            if (got <= 0) {  // a read error reads as the end of the file
                file.ended = true;
                file.readFailed = got < 0;
                return false;
            }
            file.chunkFilled = static_cast<std::size_t>(got);
            file.chunkPosition = 0;
        }
        character = file.chunk[file.chunkPosition++];
        // Dropped before it reaches the piece, so a carriage return takes none of the 79 places.
        if (character == '\r') continue;
        if (character == endOfFileMark) {
            file.ended = true;
            return false;
        }
        return true;
    }
}

}  // namespace

bool scriptOpen(ScriptFile& file, std::string& whyNot) {
    file = ScriptFile{};
    const OpenedHandle opened = fileOpenRegular(scriptFileName);
    whyNot = opened.status.detail;
    if (opened.handle < 0) return false;
    file.descriptor = opened.handle;
    return true;
}

void scriptClose(ScriptFile& file) {
    fileClose(file.descriptor);
    file.descriptor = -1;
}

ScriptPiece scriptReadPiece(ScriptFile& file, char (&line)[scriptLineBufferSize]) {
    ScriptPiece piece;
    char character = 0;
    // No terminator is stored, so only `length` bounds the text. A line of 79 characters fills one
    // piece, and its newline arrives alone in the next.
    while (piece.length < scriptLineBufferSize - 1) {
        if (!nextCharacter(file, character)) {
            // Characters already stored stay in the piece, so an unterminated last line comes with
            // endOfFile and a non-zero length.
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
