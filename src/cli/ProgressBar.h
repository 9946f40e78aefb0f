#pragma once
// The progress bar that anulex-cli draws on stderr when it is a terminal, for one command and for
// a whole batch alike: "[#####.....] count/total unit" on a line of its own, redrawn in place at
// most about 30 times a second, so that the bar never costs more than the work it shows.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace anulex {

class TProgressBar {
public:
    explicit TProgressBar(std::ostream& err)
        : Err_(err)
    {
    }

    // Draws the bar for count of total (a total of 0: the count alone, over an empty bar), unless
    // it was drawn less than about a thirtieth of a second ago; force draws it all the same, and
    // so does the first draw after the line was cleared.
    void Draw(int64_t count, int64_t total, std::string_view unit, bool force)
    {
        const auto now = std::chrono::steady_clock::now();
        if (Shown_ && !force && now - LastDraw_ < RedrawInterval)
            return;
        LastDraw_ = now;
        const int64_t filled
            = total > 0 ? std::clamp<int64_t>(count * BarWidth / total, 0, BarWidth) : 0;
        std::string line = "\r[";
        line.append(static_cast<size_t>(filled), '#');
        line.append(static_cast<size_t>(BarWidth - filled), '.');
        line += "] ";
        line += std::to_string(count);
        if (total > 0) {
            line += '/';
            line += std::to_string(total);
        }
        line += unit;
        // Clear what a longer earlier line left.
        line += "\x1b[K";
        Err_ << line;
        Err_.flush();
        Shown_ = true;
    }

    // Wipes the bar from its line, so that a message can take the line.
    void Clear()
    {
        if (Shown_)
            Err_ << "\r\x1b[K";
        Shown_ = false;
    }

    // Ends the bar's line, so that whatever comes next starts on a line of its own.
    void EndLine()
    {
        if (Shown_)
            Err_ << '\n';
        Shown_ = false;
        Err_.flush();
    }

private:
    static constexpr int64_t BarWidth = 30;
    static constexpr auto RedrawInterval = std::chrono::milliseconds(33);

    std::ostream& Err_;
    bool Shown_ = false;
    std::chrono::steady_clock::time_point LastDraw_ {};
};

} // namespace anulex
