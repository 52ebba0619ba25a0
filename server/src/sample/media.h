#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small but real files for the sample warehouse's binary column, made here so the sample needs
// no bundled assets: each is a complete, valid file of its format.
namespace dravik::sample {

// An RGB PNG of width × height pixels with a pattern chosen by `variant`.
std::string make_png(int width, int height, std::uint32_t variant);
// A one-page PDF with a title and lines of text (ASCII).
std::string make_pdf(const std::string& title, const std::vector<std::string>& lines);
// A 16-bit mono PCM WAV of a tone (with a short fade in and out) at 8 kHz.
std::string make_wav(double frequency_hz, int milliseconds);
// An H.264 (Constrained Baseline) MP4 of `frames` frames at `fps`, width and height multiples
// of 16, showing a moving pattern chosen by `variant`. The frames are coded losslessly as raw
// macroblocks, which every H.264 decoder plays and which needs no encoder.
std::string make_mp4(int width, int height, int frames, int fps, std::uint32_t variant);

}  // namespace dravik::sample
