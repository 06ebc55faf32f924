// The simulated recording; see screen_recording.h.

#include "screen_recording.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vexmir::sim {
namespace {

using WallClock = std::chrono::system_clock;

// A quarter of the display, in even pixels: enough to read the pattern back, cheap to encode.
int recorded_side(int display_side) { return std::max(16, display_side / 4 / 2 * 2); }

// The ffmpeg the simulator writes with: VEXMIR_SIM_FFMPEG, else the one on the search path.
std::string ffmpeg_program() {
    // getenv gives null for an unset name and an empty text for a blank one, and both fall back to
    // "ffmpeg". That bare name has no slash, so execvp looks it up on the search path.
    const char* named = std::getenv("VEXMIR_SIM_FFMPEG");
    return named && *named ? named : "ffmpeg";
}

// A pipe may take only part of a frame, so the loop moves on by what was written until nothing is
// left. An interrupted write is tried again; a size of zero succeeds without a write.
bool write_all(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ScreenRecording::ScreenRecording(RecordRequest request, const Output& output)
    : request_(std::move(request)), output_(output) {
    // A 1920x1080 display is recorded at 480x270. The floor of 16 keeps each pattern cell at least
    // one pixel wide however small the display is.
    width_ = recorded_side(request_.display_width);
    height_ = recorded_side(request_.display_height);
    const std::string size = std::to_string(width_) + "x" + std::to_string(height_);
    // ffmpeg applies options to the next input or output named, so the order counts. Raw video has
    // no header: format, size and rate must stand before its -i and match the bytes capture()
    // sends.
    std::vector<std::string> args = {ffmpeg_program(),
                                     "-loglevel",
                                     "error",
                                     "-nostdin",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "gray",
                                     "-s",
                                     size,
                                     "-framerate",
                                     std::to_string(request_.fps),
                                     "-i",
                                     "pipe:0"};
    // The device's sound: a steady tone, paced like the frames.
    if (request_.audio)
        args.insert(args.end(),
                    {"-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    args.insert(args.end(), {"-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                             "zerolatency", "-pix_fmt", "yuv420p"});
    // The tone never ends by itself. -shortest ends the file with the video; without it ffmpeg
    // would run on after the pipe closes and finish() would wait forever.
    if (request_.audio) args.insert(args.end(), {"-map", "1:a", "-c:a", "libopus", "-shortest"});
    // -y overwrites an existing file, since with -nostdin nobody can answer the question. A format
    // other than "mp4" is written as Matroska.
    args.insert(args.end(),
                {"-f", request_.format == "mp4" ? "mp4" : "matroska", "-y", request_.file});

    int fds[2];
    // Close-on-exec keeps the write end out of ffmpeg, which would otherwise hold its own input
    // open and never see it end. The copy dup2 makes on descriptor 0 lacks the flag and survives
    // the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failed_ = true;
        output_.err("ERROR: Could not start the recorder\n");
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // ffmpeg's errors (a full disk) go to scrcpy's own output, which the child shares; a
        // Ctrl+C in a terminal reaches scrcpy alone, which finishes the file.
        ::setpgid(0, 0);
        ::dup2(fds[0], 0);
        // execvp wants mutable pointers ended by a null. They point into args, which stays alive
        // until the exec; if that fails, the child exits with 127, which finish() sees as a
        // failure.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    // Stored before the fork result is checked, so that finish() closes the write end after a
    // failed fork too. child_ is then -1 and there is nothing to wait for.
    pipe_ = fds[1];
    child_ = pid;
    if (pid < 0) {
        failed_ = true;
        output_.err("ERROR: Could not start the recorder\n");
        return;
    }
    // Started last, when the size and pipe that capture() reads are set. The thread holds this
    // object's address, so the object must stay where it is until finish() has joined it.
    thread_ = std::thread([this] { capture(); });
}

ScreenRecording::~ScreenRecording() { finish(); }

void ScreenRecording::capture() {
    const auto interval = std::chrono::microseconds(1'000'000 / std::max(1, request_.fps));
    // Frames are captured on the device's frame clock, which every display of it shares.
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(WallClock::now().time_since_epoch());
    // The next whole multiple of the interval since the epoch, so recordings with the same fps
    // tick together. At 60 fps the interval is 16666 us: 100000 / 16666 is 6, and the first frame
    // falls at 7 * 16666 = 116662.
    auto at = (now / interval + 1) * interval;
    std::vector<unsigned char> frame(static_cast<size_t>(width_) * static_cast<size_t>(height_));
    bool announced = false;
    while (!stop_) {
        std::this_thread::sleep_until(WallClock::time_point(at));
        // finish() may have been called during the sleep; checking again keeps a late frame out of
        // the file.
        if (stop_) break;
        // The time drawn is the planned tick, even when the thread wakes late.
        const uint64_t millis = static_cast<uint64_t>(at.count() / 1000);
        std::fill(frame.begin(), frame.end(), static_cast<unsigned char>(128));
        for (int bit = 0; bit < CLOCK_BITS + ID_BITS; ++bit) {
            // Clock bits shift by 47 down to 0, id bits by 7 down to 0. Display 4 sets only bit
            // 53, where the shift is 55 - 53 = 2; an id above 255 loses its upper bits.
            const bool set = bit < CLOCK_BITS ? (millis >> (CLOCK_BITS - 1 - bit)) & 1U
                                              : (static_cast<unsigned>(request_.display_id) >>
                                                 (CLOCK_BITS + ID_BITS - 1 - bit)) &
                                                    1U;
            const int column = bit % PATTERN_COLUMNS + 1, row = bit / PATTERN_COLUMNS + 1;
            // Multiplying before dividing makes neighbouring cells share an edge at sizes the grid
            // doesn't divide. Bit 53 lies in column 12, row 4: at 480x270 that is x 360 to 390 and
            // y 135 to 168.
            const int x0 = column * width_ / PATTERN_GRID_X,
                      x1 = (column + 1) * width_ / PATTERN_GRID_X;
            const int y0 = row * height_ / PATTERN_GRID_Y,
                      y1 = (row + 1) * height_ / PATTERN_GRID_Y;
            for (int y = y0; y < y1; ++y)
                std::memset(&frame[static_cast<size_t>(y) * width_ + x0], set ? 255 : 0,
                            static_cast<size_t>(x1 - x0));
        }
        if (!announced) {
            announced = true;
            output_.out("INFO: Recording started to " + request_.format +
                        " file: " + request_.file + "\n");
        }
        if (!write_all(pipe_, frame.data(), frame.size())) {
            failed_ = true;
            output_.err("ERROR: Failed to write frame to " + request_.file + "\n");
            return;
        }
        // Stepping from the planned time rather than from now avoids drift. After a delay the
        // sleeps return at once until the missed ticks are made up, which keeps the frame count in
        // step with the clock.
        at += interval;
    }
}

bool ScreenRecording::finish() {
    if (finished_) return !failed_;
    finished_ = true;
    stop_ = true;
    // The thread must be done before the pipe is closed, or it could write to a closed or reused
    // descriptor.
    if (thread_.joinable()) thread_.join();
    // Closing the write end is what tells ffmpeg that the video is over. It has to come before
    // waitpid, or each side would wait for the other.
    if (pipe_ >= 0) ::close(pipe_);
    int status = 0;
    // A non-zero exit and a death by signal both count as failure. The message is left out when an
    // earlier error was already printed.
    if (child_ > 0 && ::waitpid(child_, &status, 0) == child_ &&
        !(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !failed_) {
        failed_ = true;
        output_.err("ERROR: Failed to finish the recording " + request_.file + "\n");
    }
    if (!failed_)
        output_.out("INFO: Recording complete to " + request_.format + " file: " + request_.file +
                    "\n");
    return !failed_;
}

}  // namespace vexmir::sim
