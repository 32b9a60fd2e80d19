// A device played by a test on the far side of a pseudo-terminal: the
// backend opens the tty side by its path, the test speaks on the master side.
//
// Waiting is on real pty I/O only, with poll() and a bounded time-out; no
// test measures or asserts how long anything took.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestan::os::test {

class PtyDevice {
public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // False when the pseudo-terminal could not be made.
    bool Ready() const { return master_ >= 0 && probe_ >= 0; }
    // The tty side, as the backend opens it.
    const std::string& Path() const { return path_; }
    // A descriptor of the tty side held by the test, opened before the
    // backend's, to inspect the line settings and to wait for input there.
    int Probe() const { return probe_; }

    // The device sends: every byte reaches the tty side.
    bool Send(const std::vector<uint8_t>& bytes);
    // What the device receives from the tty side: up to `count` bytes,
    // fewer when nothing more comes within the time-out.
    std::vector<uint8_t> Receive(std::size_t count);
    // Waits on tty-side input until `done` holds; false on time-out.
    bool AwaitInput(const std::function<bool()>& done) const;
    // The device goes away: the master side closes and the tty hangs up.
    void Unplug();

    // Which of `devices` first receives anything from its tty side; -1 when
    // none does within the time-out.
    static int FirstToReceive(const std::vector<const PtyDevice*>& devices);

private:
    int master_ = -1;
    int probe_ = -1;
    std::string path_;
};

// The bytes 0x00 to 0xFF, each once.
std::vector<uint8_t> EveryByteValue();

}  // namespace kestan::os::test
