/*
 * Sends text straight to a file descriptor without buffering, so a failed write surfaces in the
 * call that made it. A descriptor opened from a path is closed once, by close() or else silently
 * by the destructor; standard output is left open.
 */
#include "output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.hpp"

namespace wfcli {

Output::Output() : fd_(STDOUT_FILENO), owned_(false), name_("standard output") {}

Output::Output(const std::string& path) : fd_(-1), owned_(true), name_("\"" + path + "\"") {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(errno);
}

Output::~Output() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

void Output::fail(int error) const {
    wf::raise(kWriteFailedId, "Cannot write " + name_ + ": " + std::strerror(error) + ".");
}

void Output::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Output::close() {
    if (!owned_ || fd_ < 0) return;
    const int fd = fd_;
    // Cleared first, so that a throw from fail() does not lead the destructor to close the same
    // number again.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
}

bool Output::terminal() const {
    return fd_ >= 0 && ::isatty(fd_);
}

}  // namespace wfcli
