// A standard stream (input, output or error) redirected to a temporary file
// for the life of the object: input read from `content`, output kept to be
// looked at. POSIX tests only.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vup::test {

class FileRedirect {
public:
    FileRedirect(int fd, const std::string& content) : fd(fd) {
        char name[] = "/tmp/vup-redirect-XXXXXX";
        file = ::mkstemp(name);
        ::unlink(name);
        if (::write(file, content.data(), content.size()) != static_cast<ssize_t>(content.size())) file = -1;
        ::lseek(file, 0, SEEK_SET);
        saved = ::dup(fd);
        ::dup2(file, fd);
    }
    ~FileRedirect() {
        ::dup2(saved, fd);
        ::close(saved);
        ::close(file);
    }
    FileRedirect(const FileRedirect&) = delete;
    FileRedirect& operator=(const FileRedirect&) = delete;

    // Everything in the file so far: what was written to the stream.
    std::string content() const {
        std::string text;
        char buffer[1024];
        off_t offset = 0;
        for (ssize_t got; (got = ::pread(file, buffer, sizeof buffer, offset)) > 0; offset += got)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

private:
    int fd;
    int file = -1;
    int saved = -1;
};

}  // namespace vup::test
