// Where the program's results go: standard output, or a file that is opened only when the
// caller is ready to write (after every setting is checked). Every write is checked at once; a
// failure is one error that names the destination and the system's reason.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace wfcli {

inline constexpr const char* kWriteFailedId = wf::ids::kWriteFailed;

class Output {
  public:
    Output();                                  // standard output
    explicit Output(const std::string& path);  // creates or truncates the file now
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Writes all of `text`; throws wf::Error(kWriteFailedId) with the reason on failure.
    void write(std::string_view text);
    // Closes a file and reports a late failure (a full disk on network file systems).
    void close();
    // True when the destination is a terminal.
    bool terminal() const;
    const std::string& name() const { return name_; }

  private:
    [[noreturn]] void fail(int error) const;
    int fd_;
    bool owned_;
    std::string name_;  // "standard output" or the quoted path
};

}  // namespace wfcli
