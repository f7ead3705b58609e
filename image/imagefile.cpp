// Opening image files as regular files only, and reading them in bounded pieces.
#include "imagefile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::atomic<ImageFileOpenHook> openHook{nullptr};

void runOpenHook(const std::string& path) {
    if (const ImageFileOpenHook hook = openHook.load())
        hook(path);
}

} // namespace

void setImageFileOpenHook(ImageFileOpenHook hook) {
    openHook.store(hook);
}

ImageFile::~ImageFile() {
    close();
}

#ifndef _WIN32

namespace {

// "Permission denied (13)", as the device link reports the system's reasons.
std::string systemReason(int code) {
    return std::generic_category().message(code) + " (" + std::to_string(code) + ")";
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

} // namespace

void ImageFile::close() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool ImageFile::open(const std::string& path) {
    close();
    fileSize = 0;
    why.clear();
    if (path.empty()) {
        why = "no file name";
        return false;
    }
    // Looked at before opening: opening a device can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = systemReason(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = std::string("it is ") + kindOf(st.st_mode) + ", not a regular file";
        return false;
    }
    runOpenHook(path);
    // Non-blocking: should a FIFO have taken the file's place since, the open
    // returns at once instead of waiting for a writer.
    int opened = -1;
    do {
        opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        why = systemReason(errno);
        return false;
    }
    // What was opened decides, not what the path named a moment before.
    if (::fstat(opened, &st) != 0) {
        why = systemReason(errno);
        ::close(opened);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = std::string("it was replaced by ") + kindOf(st.st_mode) + " as it was opened";
        ::close(opened);
        return false;
    }
    fd = opened;
    fileSize = static_cast<int64_t>(st.st_size);
    return true;
}

int64_t ImageFile::read(char* dest, int64_t length) {
    if (fd < 0)
        return 0;
    int64_t done = 0;
    while (done < length) {
        const ssize_t r = ::read(fd, dest + done, static_cast<size_t>(length - done));
        if (r > 0) {
            done += r;
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        break; // end of file, or an error: the caller sees the short count
    }
    return done;
}

bool ImageFile::rewind() {
    return fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

#else

namespace {

std::wstring widePath(const std::string& utf8) {
    if (utf8.empty())
        return std::wstring();
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

// "Access is denied. (5)": the system's words for code, as the device link gives them.
std::string systemReason(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string words = n > 0 && text != nullptr ? std::string(text, n) : std::string("error");
    LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    return words + " (" + std::to_string(code) + ")";
}

} // namespace

void ImageFile::close() {
    if (handle != nullptr)
        CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
}

bool ImageFile::open(const std::string& path) {
    close();
    fileSize = 0;
    why.clear();
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        why = path.empty() ? "no file name" : "the file name is not valid UTF-8";
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        why = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "no such file"
                                                                           : systemReason(code);
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = "it is a directory, not a regular file";
        return false;
    }
    runOpenHook(path);
    // Shared, as other programs may read the image too; a directory put in
    // the file's place since fails to open without backup semantics.
    const HANDLE opened = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        why = systemReason(GetLastError());
        return false;
    }
    // What was opened decides: a console, a pipe or a device is no file.
    LARGE_INTEGER size{};
    if (GetFileType(opened) != FILE_TYPE_DISK || !GetFileSizeEx(opened, &size)) {
        why = "it is not a regular file";
        CloseHandle(opened);
        return false;
    }
    handle = opened;
    fileSize = static_cast<int64_t>(size.QuadPart);
    return true;
}

int64_t ImageFile::read(char* dest, int64_t length) {
    if (handle == nullptr)
        return 0;
    int64_t done = 0;
    while (done < length) {
        const DWORD piece = static_cast<DWORD>(std::min<int64_t>(length - done, 1 << 30));
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(handle), dest + done, piece, &got, nullptr) || got == 0)
            break; // end of file, or an error: the caller sees the short count
        done += got;
    }
    return done;
}

bool ImageFile::rewind() {
    LARGE_INTEGER zero{};
    return handle != nullptr && SetFilePointerEx(static_cast<HANDLE>(handle), zero, nullptr, FILE_BEGIN);
}

#endif
