// host_serial.h - the far end of a serial line on the host: a terminal, a pipe, a file or a
// pseudo-terminal.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace sim {

class HostSerial {
  public:
    // Input from in_fd (read by a helper thread), output to out_fd. A terminal on in_fd is put
    // in raw mode (restored by TerminalRestore).
    bool OpenFds(int in_fd, int out_fd, std::string *err);
    // A new pseudo-terminal in raw mode; its slave's path in *path.
    bool OpenPty(std::string *path, std::string *err);
    // A real serial line (a terminal device that is not a pseudo-terminal) follows the board's
    // UART rate, the nearest the host's driver offers; anything else has no rate to set.
    void SetSpeed(uint32_t baud);
    // The host's own escape key, taken out of the input before the board sees it (before
    // OpenFds): Ctrl-] then q ends the program with status 0, Ctrl-] twice sends one Ctrl-], and
    // Ctrl-] then any other key sends both.
    void UseEscapeKey();
    static constexpr uint8_t kEscapeKey = 0x1d;

    // ---- input, for the simulation thread ----
    bool Available() const { return avail_.load(std::memory_order_acquire) > 0; }
    bool Pop(uint8_t *c);
    void PushFront(uint8_t c);    // give back a byte the board did not take (system reset)
    bool InputEnded();            // the host's input has ended (bytes may still be queued)
    bool WaitForInput();          // block on the wall clock for a byte or the end; true for a byte
    bool WaitForInputFor(int ms); // the same, for at most ms milliseconds
    // The host has sent bytes that the reader thread has not queued yet (or, for a file, the
    // file has more). Waiting for them then costs no more than the reader's lag.
    bool MoreOnTheWay();

    // ---- output ----
    void Put(uint8_t c);
    void Flush();
    bool OutputPending() const { return !out_.empty(); }

  private:
    void Reader();
    size_t TakeEscapes(const uint8_t *in, size_t n, uint8_t *out); // out holds n + 1 bytes
    static void QuitWhenAsked();
    void WriteAll(const char *p, size_t n);

    int in_fd_ = -1, out_fd_ = -1;
    bool is_pty_ = false, is_file_ = false, out_closed_ = false;
    std::mutex mu_;
    std::condition_variable cv_; // queue changed or input ended
    std::deque<uint8_t> in_;
    bool ended_ = false;
    std::atomic<size_t> avail_{0};
    std::atomic<bool> reading_{false}; // the reader has taken bytes from in_fd_ not yet queued
    std::string out_;
    bool escape_key_ = false, escaped_ = false; // escaped_: the escape key came last
    std::atomic<bool> quit_{false};
};

bool TerminalRaw(
    int fd);            // raw mode: no echo, no line editing, no signal keys, no output processing
void TerminalRestore(); // every terminal back as it was; async-signal-safe

} // namespace sim
