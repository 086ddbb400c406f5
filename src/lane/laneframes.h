#pragma once

// What a program and its lanes (copies of it, each a browser for one
// address of a proxy pool) say to each other over the pipe between them:
// frames, each a header line (a kind, its words, and the length of what
// follows) and that many bytes, so that a page's HTML goes as it is.
//
//   kind word... length\n<length bytes>
//
// Kinds and words are short runs of letters, digits and ".:_-".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner {

struct LaneFrame {
    std::string kind;
    std::vector<std::string> words;
    std::string payload;

    // The frame's word `i` as a number; -1 when there is none or it is none.
    long long number(std::size_t i) const;
    friend bool operator==(const LaneFrame&, const LaneFrame&) = default;
};

// The frame's bytes; empty when its kind or a word is not a plain word.
std::string encodeFrame(const LaneFrame& frame);

// Frames out of the bytes of a pipe, as they come.
class LaneFrameReader {
public:
    // A header longer than this, or a payload larger, breaks the stream.
    static constexpr std::size_t kLongestHeader = 256;
    static constexpr std::size_t kLargestPayload = std::size_t{64} << 20;

    void feed(std::string_view bytes);
    // The next whole frame; nothing while none is whole yet, and for ever
    // once the stream is broken.
    std::optional<LaneFrame> next();
    // The bytes were no frames: nothing read after can be trusted.
    bool broken() const { return m_broken; }

private:
    std::string m_buffer;
    std::size_t m_at = 0; // where the next frame starts
    bool m_broken = false;
};

} // namespace gleaner
