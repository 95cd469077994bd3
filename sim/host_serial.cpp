// host_serial.cpp - the far end of a serial line on the host. Wires: the line's receive data
// (bytes the host sends to the board) and transmit data (bytes the board sends to the host).
//
// A helper thread reads the host input into a queue; the UART model takes bytes from it one
// per byte-time on the simulation thread, so nothing is lost and the simulation never reads
// the host itself. Output is buffered and written at the UART model's say (idle points, large
// buffers). A pseudo-terminal nobody has open drops output, like a serial line with nothing
// attached, instead of filling up and stalling the board.
#include "sim/host_serial.h"

#include "sim/clock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim {
namespace {

constexpr size_t kQueueLimit = 1 << 20; // the reader pauses past this much unread input
constexpr size_t kOutLimit = 4096;      // output is written once this much is buffered

// Terminals put in raw mode, for TerminalRestore (which may run in a signal handler).
struct SavedTerminal {
    int fd;
    struct termios tio;
};
SavedTerminal saved[4];
volatile int nsaved;

HostSerial *escaping; // the line whose escape key may end the program

bool Hungup(int fd) {
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

} // namespace

bool TerminalRaw(int fd) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) return false;
    if (nsaved < (int)(sizeof saved / sizeof saved[0])) {
        saved[nsaved].fd = fd;
        saved[nsaved].tio = tio;
        nsaved = nsaved + 1;
    }
    // The firmware is the line discipline: Ctrl-C must arrive as byte 3, and it sends CR LF
    // itself, so no echo, no editing, no signal keys, no flow control keys, no output processing.
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

void TerminalRestore() {
    for (int i = 0; i < nsaved; ++i) tcsetattr(saved[i].fd, TCSANOW, &saved[i].tio);
}

bool HostSerial::OpenFds(int in_fd, int out_fd, std::string *err) {
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    struct stat st;
    is_file_ = fstat(in_fd, &st) == 0 && S_ISREG(st.st_mode);
    if (isatty(in_fd) && !TerminalRaw(in_fd)) {
        *err = std::string("cannot put the terminal in raw mode: ") + std::strerror(errno);
        return false;
    }
    std::thread(&HostSerial::Reader, this).detach();
    return true;
}

bool HostSerial::OpenPty(std::string *path, std::string *err) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        *err = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char *name = ptsname(m);
    if (!name) return *err = "cannot name the pseudo-terminal", false;
    *path = name;
    struct termios tio;
    if (tcgetattr(m, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(m, TCSANOW, &tio);
    }
    // Open and close the slave once: only then does the master report "nobody attached"
    // (POLLHUP) until a terminal program opens it.
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s >= 0) close(s);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    in_fd_ = out_fd_ = m;
    is_pty_ = true;
    std::thread(&HostSerial::Reader, this).detach();
    return true;
}

void HostSerial::UseEscapeKey() {
    escape_key_ = true;
    escaping = this;
    AddPollHook(QuitWhenAsked);
}

// Runs on the simulation thread, at every dispatch point: the program ends between two steps
// of the board, as at the end of piped input, with the output so far written out.
void HostSerial::QuitWhenAsked() {
    if (!escaping || !escaping->quit_.load(std::memory_order_acquire)) return;
    escaping->Flush();
    if (escaping->out_fd_ >= 0 && !escaping->out_closed_ && isatty(escaping->out_fd_))
        escaping->WriteAll("\033[0m\r\n", 6); // the shell's prompt on a line of its own, plain
    std::exit(0); // the exit handlers restore the terminal
}

size_t HostSerial::TakeEscapes(const uint8_t *in, size_t n, uint8_t *out) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = in[i];
        if (escaped_) {
            escaped_ = false;
            if (c == 'q' || c == 'Q') {
                quit_.store(true, std::memory_order_release);
                break; // nothing typed after it counts
            }
            if (c != kEscapeKey) out[k++] = kEscapeKey;
            out[k++] = c;
        } else if (c == kEscapeKey) {
            escaped_ = true;
        } else {
            out[k++] = c;
        }
    }
    return k;
}

void HostSerial::SetSpeed(uint32_t baud) {
    if (is_pty_ || in_fd_ < 0 || !isatty(in_fd_)) return;
    static const struct {
        uint32_t rate;
        speed_t code;
    } kRates[] = {{300, B300},     {1200, B1200},     {2400, B2400},     {4800, B4800},
                  {9600, B9600},   {19200, B19200},   {38400, B38400},   {57600, B57600},
                  {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    speed_t code = B300;
    uint32_t best = UINT32_MAX;
    for (const auto &r : kRates) {
        uint32_t d = r.rate > baud ? r.rate - baud : baud - r.rate;
        if (d < best) best = d, code = r.code;
    }
    struct termios tio;
    if (tcgetattr(in_fd_, &tio) != 0) return;
    cfsetispeed(&tio, code);
    cfsetospeed(&tio, code);
    tcsetattr(in_fd_, TCSANOW, &tio);
}

void HostSerial::Reader() {
    uint8_t buf[4096], kept[sizeof buf + 1];
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(mu_);
            cv_.wait(lk, [this] { return in_.size() < kQueueLimit; });
        }
        struct pollfd p = {in_fd_, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (is_pty_ && !(p.revents & POLLIN)) {
            // Nobody on the other side: wait for a terminal program to attach.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // Marked before the read takes the bytes out of the kernel's buffer, cleared once they
        // are queued: MoreOnTheWay never misses them in between.
        reading_.store(true);
        ssize_t n = read(in_fd_, buf, sizeof buf);
        if (n > 0) {
            const uint8_t *from = buf;
            size_t k = (size_t)n;
            if (escape_key_) {
                k = TakeEscapes(buf, k, kept);
                from = kept;
            }
            std::lock_guard<std::mutex> lk(mu_);
            in_.insert(in_.end(), from, from + k);
            avail_.store(in_.size());
        }
        reading_.store(false);
        if (quit_.load()) {
            cv_.notify_all();
            WakeFromHost();
            return; // the simulation thread ends the program at its next step
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0 && is_pty_ && errno == EIO) continue; // the terminal program just closed it
        if (n <= 0) break;
        cv_.notify_all();
        WakeFromHost();
    }
    {
        std::lock_guard<std::mutex> lk(mu_);
        ended_ = true;
    }
    cv_.notify_all();
    WakeFromHost();
}

bool HostSerial::Pop(uint8_t *c) {
    if (!Available()) return false;
    std::lock_guard<std::mutex> lk(mu_);
    if (in_.empty()) return false;
    *c = in_.front();
    in_.pop_front();
    avail_.store(in_.size(), std::memory_order_release);
    if (in_.size() == kQueueLimit - 1) cv_.notify_all(); // the reader may go on
    return true;
}

void HostSerial::PushFront(uint8_t c) {
    std::lock_guard<std::mutex> lk(mu_);
    in_.push_front(c);
    avail_.store(in_.size(), std::memory_order_release);
}

bool HostSerial::MoreOnTheWay() {
    if (in_fd_ < 0) return false;
    if (is_file_) return !InputEnded();
    // After the end of input nothing more can come: no system call (one a byte-time otherwise)
    if (InputEnded()) return Available();
    int n = 0;
    if (ioctl(in_fd_, FIONREAD, &n) == 0 && n > 0) return true;
    return reading_.load() || Available(); // in this order: see Reader
}

bool HostSerial::InputEnded() {
    if (in_fd_ < 0) return false; // not opened: a line with nothing attached never ends
    std::lock_guard<std::mutex> lk(mu_);
    return ended_;
}

bool HostSerial::WaitForInput() {
    if (in_fd_ < 0) return false;
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return !in_.empty() || ended_ || quit_.load(); });
    return !in_.empty();
}

bool HostSerial::WaitForInputFor(int ms) {
    if (in_fd_ < 0) return false;
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::milliseconds(ms),
                 [this] { return !in_.empty() || ended_ || quit_.load(); });
    return !in_.empty();
}

void HostSerial::Put(uint8_t c) {
    out_.push_back((char)c);
    if (out_.size() >= kOutLimit) Flush();
}

void HostSerial::Flush() {
    if (out_.empty()) return;
    if (out_fd_ >= 0 && !out_closed_) WriteAll(out_.data(), out_.size());
    out_.clear();
}

void HostSerial::WriteAll(const char *p, size_t n) {
    while (n) {
        if (is_pty_ && Hungup(out_fd_)) return; // nothing attached: the bytes go nowhere
        ssize_t w = write(out_fd_, p, n);
        if (w > 0) {
            p += w;
            n -= (size_t)w;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            struct pollfd q = {out_fd_, POLLOUT, 0};
            poll(&q, 1, 100);
        } else {
            out_closed_ = true; // the reader went away (EPIPE): drop output from now on
            return;
        }
    }
}

} // namespace sim
