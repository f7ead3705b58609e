// An image file opened for reading without trusting what its path names: only
// a regular file is opened, so a FIFO cannot block the caller and a device
// cannot be read without end, and nothing is read beyond what is asked for.
// The window, the update and every file the command-line tool reads go
// through it. Plain C++: paths are UTF-8.
#pragma once

#include <cstdint>
#include <string>

// For tests: runs between the look at the path and its opening, the moment at
// which another process may remove the file or put something else in its
// place. None in the programs.
using ImageFileOpenHook = void (*)(const std::string& path);
void setImageFileOpenHook(ImageFileOpenHook hook);

class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens path (UTF-8) for reading when it names a regular file (through
    // symbolic links). False for anything else, or when it cannot be opened
    // for reading; failure() then says why.
    bool open(const std::string& path);
    // Why the last open failed, for a person: "it is a FIFO, not a regular
    // file", or the system's reason with its number. Empty after a success.
    const std::string& failure() const { return why; }
    // The size of the open file, as the file system gave it when it was opened.
    int64_t size() const { return fileSize; }
    // Reads up to length bytes from the current position into dest. Returns the
    // bytes read: fewer than length only at the end of the file or on an error.
    int64_t read(char* dest, int64_t length);
    // Goes back to the first byte, so that the file can be read once more. False
    // when the file is not open or cannot be.
    bool rewind();

private:
    void close();

#ifdef _WIN32
    void* handle = nullptr; // a Windows HANDLE; null when closed
#else
    int fd = -1;
#endif
    int64_t fileSize = 0;
    std::string why;
};
