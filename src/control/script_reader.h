// The script file "vel.cfg", read the way a DOS program reads a text file:
// carriage returns are dropped and a Ctrl-Z ends the file.
#pragma once

#include <cstddef>
#include <string>

namespace vup {

inline constexpr std::size_t scriptLineBufferSize = 80;  // a read gives at most 79 characters

struct ScriptFile {
    int descriptor = -1;
    char chunk[512] = {};
    std::size_t chunkFilled = 0;
    std::size_t chunkPosition = 0;
    bool ended = false;       // end of file, a Ctrl-Z or a read error
    bool readFailed = false;  // a read error ended it
};

// One read of a line: up to 79 characters, up to and including its newline.
struct ScriptPiece {
    std::size_t length = 0;
    bool endsLine = false;   // the last character is the line's newline
    bool endOfFile = false;  // the file ended while this piece was read
};

inline constexpr char scriptFileName[] = "vel.cfg";

// Opens "vel.cfg" in the current directory. False when there is none or it
// is not a regular file (a FIFO or a device would block or have effects);
// `whyNot` then says why when there is something by that name (empty when
// there is nothing).
bool scriptOpen(ScriptFile& file, std::string& whyNot);
void scriptClose(ScriptFile& file);
// The next piece of the current line into `line`; a piece that is not the
// end of a line means the line goes on in the next piece.
ScriptPiece scriptReadPiece(ScriptFile& file, char (&line)[scriptLineBufferSize]);

}  // namespace vup
